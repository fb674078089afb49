// The files a bench writes (traces, register dumps) are checked before the
// run, so that an output can never destroy an input or another output, and
// opening one can never hang the bench.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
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
// devices or FIFOs (writing to them destroys no file; Outputs::open decides).
// False with one line naming both paths.
bool check_distinct(const std::vector<File> &inputs, const std::vector<File> &outputs, std::string *error);

// Whether `path` is a regular file that starts as an ELF file does. Opened
// without blocking: a FIFO is no ELF file, and is not waited on.
bool is_elf(const std::string &path);

// Two files are one when both their device and their inode agree: inode
// numbers repeat across filesystems.
bool same_file(const struct stat &a, const struct stat &b);

// Opens outputs for writing, each checked on the file the descriptor holds,
// not on its name: a name can be swapped for a link to an input between
// check_distinct and the open. Every open leaves the file as it is until the
// checks pass: the opened file must not be an input (as it is now) or an
// output opened before, nor hold an ELF file. Only then is a regular file
// truncated. Never blocks: a FIFO with no reader and a device that would
// block are refused instead of waited on; a block device or a socket is
// refused. A FIFO or pipe with a reader (process substitution, a pipe on
// stdout) is written to.
class Outputs {
public:
    explicit Outputs(std::vector<File> inputs) : inputs_(std::move(inputs)) {}
    // A blocking descriptor (close-on-exec), or -1 with *why set: with
    // *clash true, one line naming both files (or the ELF file), as
    // check_distinct says it; otherwise the reason the file cannot be
    // written ("a FIFO with no reader").
    int open(const File &output, std::string *why, bool *clash);

private:
    std::vector<File> inputs_;
    std::vector<std::pair<File, struct stat>> opened_;
};

} // namespace sim_output
