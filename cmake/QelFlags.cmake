# Flags shared by every target of the project. Floating point stays strict: no contraction
# into fused multiply-add and no fast-math, so results match their reference formulas.
add_library(qel_flags INTERFACE)
target_compile_options(qel_flags INTERFACE
    -Wall -Wextra -Werror
    -march=x86-64-v2 -ffp-contract=off
    $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(qel_flags INTERFACE -Wthread-safety)
endif()

if(QEL_SANITIZE STREQUAL "address")
    set(QEL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr
        -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(QEL_SANITIZE STREQUAL "thread")
    set(QEL_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT QEL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QEL_SANITIZE must be address, thread or empty")
endif()
if(QEL_SANITIZER_FLAGS)
    target_compile_options(qel_flags INTERFACE ${QEL_SANITIZER_FLAGS})
    target_link_options(qel_flags INTERFACE ${QEL_SANITIZER_FLAGS})
    # C programs that load a C++ library need the sanitizers' C++ runtime parts as well.
    target_link_options(qel_flags INTERFACE $<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime;-lstdc++>)
    target_compile_definitions(qel_flags INTERFACE QEL_SANITIZED=1)
endif()
