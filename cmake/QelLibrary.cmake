# qel_library(NAME <Name> SOURCE_DIR <dir> VERSION_SCRIPT <file> LIBRARIES <deps...>)
#
# Compiles every source below SOURCE_DIR once into an object library and links it twice: as the
# shared library lib<Name>.so, which exports only what its version script names, and as the
# static library <Name>Static, through which the tests reach the inside.
function(qel_library)
    cmake_parse_arguments(ARG "" "NAME;SOURCE_DIR;VERSION_SCRIPT" "LIBRARIES" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    set(objects ${ARG_NAME}Objects)
    add_library(${objects} OBJECT ${sources})
    target_include_directories(${objects} PUBLIC
        ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
    target_compile_options(${objects} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
    target_link_libraries(${objects} PUBLIC qel_flags ${ARG_LIBRARIES})

    add_library(${ARG_NAME} SHARED $<TARGET_OBJECTS:${objects}>)
    target_link_libraries(${ARG_NAME} PRIVATE ${objects})
    target_link_options(${ARG_NAME} PRIVATE -Wl,--version-script=${ARG_VERSION_SCRIPT})
    # Sanitizer runtimes come with the program that loads the library, not with the library.
    if(NOT QEL_SANITIZE)
        target_link_options(${ARG_NAME} PRIVATE -Wl,--no-undefined)
    endif()
    set_target_properties(${ARG_NAME} PROPERTIES
        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
        LINK_DEPENDS ${ARG_VERSION_SCRIPT})
    target_include_directories(${ARG_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/include)

    add_library(${ARG_NAME}Static STATIC $<TARGET_OBJECTS:${objects}>)
    target_link_libraries(${ARG_NAME}Static PUBLIC ${objects})
endfunction()
