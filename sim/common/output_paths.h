// The files a bench writes (traces, register dumps) are checked before the
// run, so that an output can never destroy an input or another output, and
// opening one can never hang the bench.
#pragma once

#include <string>
#include <vector>

namespace sim_output {

// A file the bench reads or writes, and how its messages name it
// ("the image", "--trace").
struct File {
    std::string what;
    std::string path;
};

// Refuses an output that is the same file as an input or as another output:
// the same device and inode, or, for a file that does not exist yet, the
// same path once resolved (the parent's real path and the name, through any
// dangling symbolic link). Refuses too an output that is an existing ELF
// file: our outputs are text, so writing one over an image or a program is
// always a slip on the command line (a forgotten trace name before the
// image). Inputs that do not exist are skipped, and so are outputs that are
// devices or FIFOs (writing to them destroys no file; open_output decides).
// False with one line naming both paths.
bool check_distinct(const std::vector<File> &inputs, const std::vector<File> &outputs, std::string *error);

// A FIFO (or pipe) as an output: kept when a reader is there (process
// substitution, a pipe on stdout), or refused, for a file opened again by
// someone else after the bench: the reader would see the end of the file
// at the bench's close.
enum class Pipes { WithReader, Refused };

// Opens an output for writing without ever blocking: a FIFO with no reader
// and a device that would block are refused instead of waiting for ever; a
// block device or a socket is refused. A regular file is truncated only
// once it is known to be one. Returns a blocking descriptor (close-on-exec),
// or -1 with the reason in *why ("a FIFO with no reader").
int open_output(const std::string &path, Pipes pipes, std::string *why);

} // namespace sim_output
