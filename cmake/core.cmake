# The numeric core as a static library, `velmora_core`: no Python headers, so that
# tests/core builds and runs it without Python. Both the package (the top-level
# CMakeLists.txt) and tests/core include this file, so the core's sources and flags
# are stated once.
include_guard(GLOBAL)

find_package(OpenMP REQUIRED COMPONENTS CXX)

option(VELMORA_WERROR "Treat compiler warnings as errors" OFF)
# The warnings of every target of the project; the including projects use them too.
set(VELMORA_WARNINGS -Wall -Wextra)
if(VELMORA_WERROR)
  list(APPEND VELMORA_WARNINGS -Werror)
endif()

get_filename_component(velmora_source_root "${CMAKE_CURRENT_LIST_DIR}/../src" ABSOLUTE)
# Every source below core/, so that files added, split or renamed need no edit here.
file(GLOB_RECURSE velmora_core_sources CONFIGURE_DEPENDS "${velmora_source_root}/velmora/core/*.cpp")
add_library(velmora_core STATIC ${velmora_core_sources})
target_include_directories(velmora_core PUBLIC "${velmora_source_root}")
target_compile_features(velmora_core PUBLIC cxx_std_20)
# Results must be bit-identical to the literal algorithms: no fused multiply-add, in
# the core and in everything built on it (public, so users of the target get it too).
target_compile_options(velmora_core PUBLIC -ffp-contract=off PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_core PUBLIC OpenMP::OpenMP_CXX)
# Linked into a Python extension module, so position-independent.
set_target_properties(velmora_core PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_EXTENSIONS OFF)
