# Cross build for 32-bit x86 Linux from an x86-64 Debian whose g++ has the multilib
# packages: the compiler's -m32 C and C++ libraries, the Python and NumPy headers of
# a Debian i386 root, and that root's python3.14 run under QEMU user emulation (the
# kernel hands i386 binaries to qemu-i386-static through binfmt_misc; QEMU_LD_PREFIX
# makes it load their libraries from the root). tools/devenv i386 mounts the root at
# the default place below.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(DEFINED ENV{VELMORA_I386_ROOT})
  set(velmora_i386_root "$ENV{VELMORA_I386_ROOT}")
else()
  set(velmora_i386_root /opt/velmora-i386)
endif()

# SSE2 for every double operation: the i386 default, the x87 unit, rounds through
# 80-bit registers and would change results. The root's headers come after the
# compiler's own, so only what multilib lacks (pyconfig.h of i386) is taken there.
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -idirafter ${velmora_i386_root}/usr/include")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

# FindPython runs the interpreter through the emulator only under policy CMP0190,
# which a toolchain file cannot set for the project: configure with
# -DCMAKE_POLICY_DEFAULT_CMP0190=NEW.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env QEMU_LD_PREFIX=${velmora_i386_root})
# The same for the checks that start the interpreter directly.
set(ENV{QEMU_LD_PREFIX} ${velmora_i386_root})
set(Python_EXECUTABLE ${velmora_i386_root}/usr/bin/python3.14)
# NumPy's headers by their place: importing numpy from outside the root fails on the
# root's absolute symbolic links (its BLAS, through /etc/alternatives).
set(Python_NumPy_INCLUDE_DIR ${velmora_i386_root}/usr/lib/python3/dist-packages/numpy/_core/include)

# Python's headers, NumPy's and their libraries from the root; the compiler's
# libraries (OpenMP among them) from the multilib folders of the build machine.
set(CMAKE_FIND_ROOT_PATH ${velmora_i386_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
