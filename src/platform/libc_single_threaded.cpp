// glibc's single-thread flag, for a module that links a libstdc++.a built on glibc 2.32 or later
// against an older C library (CMakeLists.txt adds this file only then). 0 says threads may
// exist, so libstdc++ always takes its atomic paths, which are right whatever the process does.
extern "C" {
char __libc_single_threaded = 0;
}
