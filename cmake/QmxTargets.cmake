# Warnings and sanitizers for every target of the project, and the helper that
# turns a folder into its library target.

add_library(qmx_options INTERFACE)
target_compile_options(qmx_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  $<$<BOOL:${QMX_WERROR}>:-Werror>
  # Delivered values follow the written formulas rounding for rounding: no
  # multiply and add fused behind our back where a target has the instruction.
  -ffp-contract=off)
target_include_directories(qmx_options INTERFACE ${PROJECT_SOURCE_DIR})

if(QMX_SANITIZE STREQUAL "address")
  set(_qmx_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(QMX_SANITIZE STREQUAL "thread")
  set(_qmx_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT QMX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QMX_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(_qmx_san)
  add_compile_options(${_qmx_san})
  add_link_options(${_qmx_san})
endif()

# Shared libraries are linked with every symbol resolved, so a missing piece
# fails the link rather than a client's dlopen; not with sanitizers, whose
# runtime (with clang) comes from the executable.
set(QMX_NO_UNDEFINED "")
if(QMX_SANITIZE STREQUAL "")
  set(QMX_NO_UNDEFINED -Wl,--no-undefined)
endif()

# qmx_calls_foreign_objects(<target>...)
# Code that calls automation objects through an interface class (IDispatch,
# ITypeInfo, IVornDriver) calls objects that were not made as that C++ class:
# a server's function table has the interface's layout but no C++ type
# information behind it, and its entries take the object as they declare it.
# That is the binary contract, and UBSan's vptr check (and clang's function
# type check) cannot know it, so these targets go without those checks.
function(qmx_calls_foreign_objects)
  if(QMX_SANITIZE STREQUAL "address")
    foreach(t IN LISTS ARGN)
      target_compile_options(${t} PRIVATE -fno-sanitize=vptr
                             $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=function>)
    endforeach()
  endif()
endfunction()

find_package(Threads REQUIRED)

# qmx_library(<folder> [DEPS <targets>...])
# Builds the .cpp files of <folder> into the static library qmx_<folder>
# (alias qmx::<folder>); a folder without sources yet gives an interface target
# so that dependents can already name it.
function(qmx_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_name qmx_${folder})
  if(_src)
    add_library(${_name} STATIC ${_src})
    target_link_libraries(${_name} PUBLIC qmx_options ${ARG_DEPS})
  else()
    add_library(${_name} INTERFACE)
    target_link_libraries(${_name} INTERFACE qmx_options ${ARG_DEPS})
  endif()
  add_library(qmx::${folder} ALIAS ${_name})
endfunction()

# qmx_test(<name> <sources>... LIBS <targets>...)
function(qmx_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main qmx_options)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()
