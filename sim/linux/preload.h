// How the runner puts the bench library under a program, so that the
// program never runs against the real machine:
//
// - The library goes into LD_PRELOAD as a bare file name, with its folder
//   first on LD_LIBRARY_PATH: LD_PRELOAD splits at spaces and colons,
//   LD_LIBRARY_PATH only at colons and semicolons, so a folder with spaces
//   works and one with ':' or ';' is refused.
// - Before anything runs: the library must be a readable ELF shared object,
//   and the program a dynamically linked ELF program of the same class,
//   byte order and machine (a static program would ignore LD_PRELOAD).
// - The loader's dry run: the program's own loader resolves the preload in
//   trace mode (LD_TRACE_LOADED_OBJECTS), which maps the libraries and lists
//   them without running any code of the program. Unless the library is
//   listed at its path, the run is refused: the loader would only have said
//   "cannot be preloaded: ignored" and run the program without it.
// - The handshake: LUXBENCH_KERNEL_ID names the checked file (device and
//   inode), and the library, as it loads and before the program's own code
//   runs, ends the process with status 3 if it is not that file.
#pragma once

#include <string>
#include <vector>

namespace luxbench_preload {

constexpr int REFUSED = 3;       // the library cannot go under the program
constexpr int CANNOT_RUN = 127;  // the program cannot be started

struct Preload {
    std::string library;               // absolute path of the bench library
    std::vector<std::string> emulator; // empty: the program runs natively
    std::string id;                    // the checked library: "device:inode"
};

// The checks before the dry run, on the file the program's name resolved
// to (program_path.h); fills p->id. 0, or the exit status with *error set.
int check_files(Preload *p, const std::string &program_file, std::string *error);

// What starts the program: the file to execute, the command (emulator
// options included) and its whole environment. Natively the program keeps
// the name it was given as argv[0], as under execvp; an emulator gets the
// resolved file. A dry run only lists what the loader maps.
struct Launch {
    std::string file;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string program;
};
Launch launch(const Preload &p, const std::vector<std::string> &program,
              const std::string &program_file, bool dry_run);

// Runs the dry run: 0 when the loader mapped the library, otherwise the
// exit status with *error set.
int dry_run(const Preload &p, const Launch &l, std::string *error);

} // namespace luxbench_preload
