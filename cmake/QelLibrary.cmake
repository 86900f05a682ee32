# qel_library(NAME <Name> SOURCE_DIR <dir> VERSION_SCRIPT <file> HEADER <public header>
#             PACKAGE <pkg-config name> DESCRIPTION <text> LIBRARIES <deps...>)
#
# Compiles every source below SOURCE_DIR once into an object library and links it twice: as the
# shared library lib<Name>.so, which exports only what its version script names, and as the
# static library <Name>Static, through which the tests reach the inside. Only the shared library
# and its header are installed, with a pkg-config file and a target Qel::<Name without Qel>.
function(qel_library)
    cmake_parse_arguments(ARG "" "NAME;SOURCE_DIR;VERSION_SCRIPT;HEADER;PACKAGE;DESCRIPTION"
        "LIBRARIES" ${ARGN})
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
    target_include_directories(${ARG_NAME} INTERFACE
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
    string(REGEX REPLACE "^Qel" "" short_name ${ARG_NAME})
    set_target_properties(${ARG_NAME} PROPERTIES EXPORT_NAME ${short_name})
    add_library(Qel::${short_name} ALIAS ${ARG_NAME})

    add_library(${ARG_NAME}Static STATIC $<TARGET_OBJECTS:${objects}>)
    target_link_libraries(${ARG_NAME}Static PUBLIC ${objects})

    install(TARGETS ${ARG_NAME} EXPORT QelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
    install(FILES ${ARG_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qel)
    set(PKG_NAME ${ARG_NAME})
    set(PKG_DESCRIPTION ${ARG_DESCRIPTION})
    # The file finds its prefix from where it lies, so an installed tree can be moved.
    file(RELATIVE_PATH PKG_PREFIX_FROM_PCFILEDIR
        /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/qel.pc.in
        ${PROJECT_BINARY_DIR}/pkgconfig/${ARG_PACKAGE}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${ARG_PACKAGE}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
