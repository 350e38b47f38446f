# The router's 32-bit ARM, with Debian's cross toolchain; tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_STRIP arm-linux-gnueabihf-strip)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# 64-bit file offsets and inode numbers, as musl always has them. Without
# this glibc's 32-bit readdir() fails with EOVERFLOW on directory offsets
# that need 64 bits, which is what a 64-bit kernel hands a qemu-user
# process, and stat() on large files fails the same way.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
# The cross toolchain's own C library, also when Debian's armhf C library
# is installed beside it (multiarch :armhf packages): the host's loader
# cache lists that one, and the cross loader with the other C library
# crashes in every forked child.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/usr/arm-linux-gnueabihf;-E;LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)

# Unit tests the armhf test preset leaves out (CMakePresets.json), because
# qemu-user cannot make them look native; they run in the native presets:
#  - Proc.KillallSparesTheCaller: qemu fakes /proc/<own pid>/stat for the
#    emulated process with the program's file name, so a name set with
#    PR_SET_NAME is not seen there (other processes' entries are real).
#  - Runner.ChildSignalsAreDefault: qemu moves the guest's real-time
#    signals onto other host signals, and the guest C library's spawn leaves
#    its two internal signals ignored in the child; a native program started
#    from the emulated one then sees host signals 34 and 35 ignored.
#  - FirewallLock.HungHolderNamedInTheFileIsKilledFirst: qemu shows the
#    guest program as /proc/self/exe but qemu itself as the exe of every
#    other process, so the hung holder is not recognised as this program and
#    is never killed (the take-over replaces the file instead).
#  - WifiTools.UsageErrorsExitOne: it runs the program itself as a child,
#    and the ARM program is no file the host can execute (no binfmt
#    handler is set up for it here).
