// The sub-commands of make-fixture, one file each. Each gets the arguments after its name and
// returns the exit status; it prints its own usage line to stderr on bad arguments.
#pragma once

namespace fixture {

struct Command {
    const char* name;
    const char* usage;  // arguments after the name
    int (*run)(int argc, char** argv);
};

int MakeArchive(int argc, char** argv);
int MakeModel(int argc, char** argv);
int MakeDictionary(int argc, char** argv);
int MakePictures(int argc, char** argv);

}  // namespace fixture
