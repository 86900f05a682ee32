/*
 * Fills a header with the format's defaults and prints the main fields of its first 72 bytes.
 */
#include "tarvo/tracking/model/model_header.h"

#include <cstdio>
#include <cstring>

namespace tarvo {

void ModelHeader::initShort(ModelHeader* header) {
    std::memset(header, 0, kModelHeaderShortBytes);
    header->versionMajor_ = kCurrentModelVersionMajor;
    header->versionMinor_ = kCurrentModelVersionMinor;
    header->reserved0_ = 3;
    header->numKeypoints_ = kDefaultKeypointCount;
    header->numGridLevels_ = 3;
}

void ModelHeader::init(ModelHeader* header) {
    std::memset(header, 0, sizeof(ModelHeader));
    // initShort stops at byte 72, so the memset above is what zeroes regionCheck_ and reserved_.
    initShort(header);
    header->detectThreshold_ = 50;
    header->regionThreshold_ = -1.0f;
    header->score_ = 0.0f;
}

void printShortHeader(const ModelHeader* header) {
    uint32_t versionWord;
    std::memcpy(&versionWord, &header->versionMajor_, sizeof(versionWord));
    // The number packs major, minor, flags and unused7_ from the low byte up: version 9.2 with the
    // other two zero prints 521.
    std::printf("version         : %d \n", static_cast<int>(versionWord));
    std::printf("ID              : %lld \n", static_cast<long long>(header->id_));
    std::printf("model width     : %d \n", static_cast<int>(header->detModelWidth_));
    std::printf("model heigh     : %d \n", static_cast<int>(header->detModelHeight_));
    std::printf("physical width  : %f \n", static_cast<double>(header->physicalWidth_));
}

}  // namespace tarvo
