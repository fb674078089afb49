#include "gpio_sysfs.h"

#include "machine.h"
#include "user_memory.h"

#include <dirent.h>
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace luxbench_kernel {

namespace {

// The position is the attribute number kept in Node and FakeFile: 0 label, 1 base, 2 ngpio.
// gpio_node and gpio_read rely on this order.
const char *const CHIP_ATTRIBUTES[] = {"label", "base", "ngpio"};

// The number after `prefix` at p, without leading zeros, and where it ends.
bool entry_number(const char *p, const char *prefix, long *n, char **end)
{
    size_t len = strlen(prefix);
    // The digit test comes first because strtol would also accept spaces or a sign.
    if (strncmp(p, prefix, len) != 0 || p[len] < '0' || p[len] > '9')
        return false;
    *n = strtol(p + len, end, 10);
    // The number must end the name or be followed by a slash. A leading zero passes only when it
    // is the whole number: "chip0" is accepted, "chip00" is not.
    return (**end == '/' || **end == '\0') && !(p[len] == '0' && *end != p + len + 1);
}

// gpiochip<base>/<leaf> (legacy) or chip<N>/<leaf> of one of the layout's
// chips: its index and the leaf.
bool parse_chip_dir(const char *p, const luxbench_gpio::Layout &layout, bool legacy, int *chip,
                    const char **leaf)
{
    long key;
    char *end;
    if (!entry_number(p, legacy ? "gpiochip" : "chip", &key, &end))
        return false;
    for (int i = 0; i < layout.count; i++) {
        const luxbench_gpio::Chip &c = layout.chips[size_t(i)];
        // A legacy folder is named by the chip's base, a per-chip one by its device number. On
        // pi4, "gpiochip512/label" gives index 0 and leaf "label"; without a slash the leaf is the
        // empty end of the path.
        if ((legacy ? c.base : c.n) == key) {
            *chip = i;
            *leaf = *end == '/' ? end + 1 : end;
            return true;
        }
    }
    return false;
}

bool parse_line_dir(const char *p, int *line, const char **leaf)
{
    // gpioN/<leaf>, N without leading zeros
    if (strncmp(p, "gpio", 4) != 0 || p[4] < '0' || p[4] > '9')
        return false;
    char *end;
    long n = strtol(p + 4, &end, 10);
    // The slash is required, so a bare gpio4 is no match. The limit is tested while n is still a
    // long, before it is narrowed to int; strtol's saturated result for a huge number fails it
    // too.
    if (*end != '/' || (p[4] == '0' && end != p + 5) || n > 100000)
        return false;
    *line = int(n);
    *leaf = end + 1;
    return true;
}

// Accepts one trailing newline, as echo writes it: "4\n" is 4, while "4\n\n" and "4x" are refused.
// errno is cleared beforehand because strtol sets it only on overflow.
bool parse_kernel_int(const std::string &s, long *v)
{
    std::string t = s;
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    if (t.empty())
        return false;
    char *end;
    errno = 0;
    *v = strtol(t.c_str(), &end, 10);
    return *end == '\0' && errno == 0;
}

} // namespace

// Sizes the table to the highest line number plus one, so that a sysfs number indexes it directly:
// pi4 needs 570 + 8 = 578 entries. All line states start afresh, earlier GpioLine pointers become
// invalid, and the layout is kept by pointer, so it must outlive its use here.
void GpioLines::use(const luxbench_gpio::Layout &l)
{
    layout = &l;
    int top = 0;
    for (int i = 0; i < l.count; i++)
        top = std::max(top, l.chips[size_t(i)].base + l.chips[size_t(i)].ngpio);
    lines.assign(size_t(top), GpioLine{});
    int_line = l.int_line;
}

// The chips' ranges decide, not the table's size. In the flat layout 57 is a line, but 58 to 503
// lie between the chips and give nullptr although entries exist for them.
GpioLine *GpioLines::line(long n)
{
    for (int i = 0; i < layout->count; i++) {
        const luxbench_gpio::Chip &c = layout->chips[size_t(i)];
        if (n >= c.base && n < c.base + c.ngpio)
            return &lines[size_t(n)];
    }
    return nullptr;
}

bool gpio_group_writable(long line)
{
    const GpioLine *l = machine->gpio.line(line);
    return !l || now_us() >= l->group_at_us;
}

// Returns true for everything under the folder, existing or not, so that the host's own GPIO tree
// never shows through. The error starts as ENOENT and each recognised name clears it.
bool gpio_node(const char *path, Node *n)
{
    static const char gpio[] = "/sys/class/gpio";
    // The prefix must end at a slash or at the end of the path; otherwise a sibling such as
    // /sys/class/gpio2 would be claimed.
    if (strncmp(path, gpio, sizeof gpio - 1) != 0 ||
        (path[sizeof gpio - 1] != '/' && path[sizeof gpio - 1] != '\0'))
        return false;
    Machine &m = *machine;
    const luxbench_gpio::Layout &layout = *m.gpio.layout;
    n->ours = true;
    const char *rest = path + sizeof gpio - 1;
    if (*rest == '/')
        rest++;
    n->name = rest;
    n->error = ENOENT;
    int line, chip;
    const char *leaf;
    if (*rest == '\0' || strncmp(rest, "gpiochip", 8) == 0)
        n->quiet = true;
    // With this setting the whole tree is missing, so the initial ENOENT stands for all of it.
    if (m.faults.nogpio)
        return true;
    // A line's folder, gpio<number>/ or chip<N>/gpio<offset>/, is there while
    // the line is exported.
    auto line_file = [&](int number, const char *name) {
        GpioLine *l = m.gpio.line(number);
        if (!l || !l->exported)
            return;
        n->line = number;
        if (strcmp(name, "direction") == 0)
            n->kind = Kind::gpio_direction, n->error = 0;
        else if (strcmp(name, "value") == 0)
            n->kind = Kind::gpio_value, n->error = 0;
    };
    if (*rest == '\0') {
        n->kind = Kind::gpio_dir, n->error = 0;
    } else if (layout.legacy && parse_chip_dir(rest, layout, true, &chip, &leaf)) {
        // For chip attributes, line holds the chip's index in the layout, which gpio_read uses to
        // find the chip.
        n->line = chip;
        n->error = *leaf ? ENOENT : EISDIR;
        for (int a = 0; a < 3; a++)
            if (strcmp(leaf, CHIP_ATTRIBUTES[a]) == 0)
                n->kind = Kind::gpio_chip_attr, n->attr = a, n->error = 0;
        // Attribute 1 is the base file, the only one a layout can make fail, as unreadable-base
        // does with EACCES.
        if (n->attr == 1 && n->error == 0 && layout.chips[size_t(chip)].base_error)
            n->error = layout.chips[size_t(chip)].base_error;
    } else if (layout.per_chip && parse_chip_dir(rest, layout, false, &chip, &leaf)) {
        // label and ngpio as a gpiochip<base> has them, but no base.
        n->chip = chip;
        n->line = chip;
        n->error = *leaf ? ENOENT : EISDIR;
        n->quiet = true;
        if (strcmp(leaf, "label") == 0 || strcmp(leaf, "ngpio") == 0) {
            // The same attribute numbers as the legacy files, so gpio_read serves both.
            n->kind = Kind::gpio_chip_attr, n->attr = *leaf == 'l' ? 0 : 2, n->error = 0;
        } else if (strcmp(leaf, "export") == 0 || strcmp(leaf, "unexport") == 0) {
            n->kind = *leaf == 'e' ? Kind::gpio_export : Kind::gpio_unexport;
            n->error = 0, n->quiet = false;
        } else if (parse_line_dir(leaf, &line, &leaf)) {
            n->quiet = false;
            const luxbench_gpio::Chip &c = layout.chips[size_t(chip)];
            // The bound keeps an offset on its own chip. On pi4-nolegacy chip0/gpio4 becomes 512 +
            // 4 = 516, but offset 58 would become 570, the expander's first line.
            if (line < c.ngpio)
                line_file(c.base + line, leaf);
        }
    } else if (layout.legacy && strcmp(rest, "export") == 0)
        n->kind = Kind::gpio_export, n->error = 0;
    else if (layout.legacy && strcmp(rest, "unexport") == 0)
        n->kind = Kind::gpio_unexport, n->error = 0;
    else if (layout.legacy && parse_line_dir(rest, &line, &leaf))
        line_file(line, leaf);
    return true;
}

namespace {

// A line's file as the trace names it: gpio516/value, chip0/gpio4/value.
std::string line_file_name(const FakeFile &f, const char *leaf)
{
    const luxbench_gpio::Layout &l = *machine->gpio.layout;
    // A negative chip means the legacy name. Otherwise the base is taken off again: 516 on a chip
    // at 512 is printed as gpio4.
    if (f.chip < 0)
        return "gpio" + std::to_string(f.line) + "/" + leaf;
    const luxbench_gpio::Chip &c = l.chips[size_t(f.chip)];
    return "chip" + std::to_string(c.n) + "/gpio" + std::to_string(f.line - c.base) + "/" + leaf;
}

} // namespace

ssize_t gpio_write(FakeFile &f, const void *buf, size_t len)
{
    Machine &m = *machine;
    if (f.kind == Kind::gpio_dir || f.kind == Kind::gpio_chip_attr) {
        errno = EBADF; // opened read-only
        return -1;
    }
    // sysfs takes at most a page per write.
    std::string text(len < 4096 ? len : 4096, '\0');
    if (!copy_from_user(text.data(), buf, text.size()))
        return -1;
    len = text.size();
    std::string q = quoted(text.data(), len);
    int error = 0;
    const char *name = "";
    char path[40];
    std::string file;
    long v;
    GpioLine *line = m.gpio.line(f.line);
    switch (f.kind) {
    case Kind::gpio_export:
    case Kind::gpio_unexport: {
        bool exp = f.kind == Kind::gpio_export;
        name = exp ? "export" : "unexport";
        GpioLine *l = nullptr;
        bool number = parse_kernel_int(text, &v);
        if (f.chip >= 0) {
            // chip<N>/export takes the offset on that chip.
            const luxbench_gpio::Chip &c = m.gpio.layout->chips[size_t(f.chip)];
            snprintf(path, sizeof path, "chip%d/%s", c.n, name);
            name = path;
            number = number && v >= 0 && v < c.ngpio;
            v += c.base;
        }
        if (!number || !(l = m.gpio.line(v)))
            error = EINVAL;
        else if (exp && (l->exported || (m.faults.claimed && v == m.gpio.int_line)))
            error = EBUSY;
        else if (!exp && !l->exported)
            error = EINVAL;
        else {
            l->exported = exp;
            l->output = false;
            if (exp && m.faults.udev_late_set)
                l->group_at_us = now_us() + m.faults.udev_late_us;
        }
        break;
    }
    case Kind::gpio_direction:
        file = line_file_name(f, "direction");
        name = file.c_str();
        if (!line->exported)
            error = ENODEV;
        else if (text == "in" || text == "in\n")
            line->output = false;
        else if (text == "out" || text == "out\n" || text == "low" || text == "low\n")
            line->output = true, line->level = false;
        else if (text == "high" || text == "high\n")
            line->output = true, line->level = true;
        else
            error = EINVAL;
        break;
    case Kind::gpio_value:
        file = line_file_name(f, "value");
        name = file.c_str();
        if (!line->exported)
            error = ENODEV;
        else if (!line->output)
            error = EPERM; // an input's level is not for writing
        else if (!parse_kernel_int(text, &v))
            error = EINVAL;
        else
            line->level = v != 0;
        break;
    default:
        error = EBADF;
    }
    if (error)
        trace("G %s %s %s", name, q.c_str(), strerrorname_np(error));
    else
        trace("G %s %s", name, q.c_str());
    if (error) {
        errno = error;
        return -1;
    }
    return ssize_t(len);
}

ssize_t gpio_read(FakeFile &f, void *buf, size_t len)
{
    Machine &m = *machine;
    if (f.kind == Kind::gpio_dir) {
        errno = EISDIR;
        return -1;
    }
    if (f.kind == Kind::gpio_chip_attr) {
        const luxbench_gpio::Chip &c = m.gpio.layout->chips[size_t(f.line)];
        // A layout's base_text replaces the number as it stands, so it must bring its own newline.
        std::string text = f.attr == 0   ? std::string(c.label) + '\n'
                           : f.attr == 2 ? std::to_string(c.ngpio) + '\n'
                           : c.base_text ? std::string(c.base_text)
                                         : std::to_string(c.base) + '\n';
        // An offset at the end gives 0 bytes, the end of file. Reading "512\n" two bytes at a time
        // yields "51", "2\n", then nothing.
        size_t n = f.offset < text.size() ? std::min(len, text.size() - f.offset) : 0;
        if (!copy_to_user(buf, text.data() + f.offset, n))
            return -1;
        f.offset += n;
        return ssize_t(n);
    }
    if (f.kind != Kind::gpio_direction && f.kind != Kind::gpio_value) {
        errno = EIO;
        return -1;
    }
    GpioLine &line = *m.gpio.line(f.line);
    const std::string path = line_file_name(f, f.kind == Kind::gpio_direction ? "direction" : "value");
    std::string text;
    if (f.kind == Kind::gpio_direction) {
        text = line.output ? "out\n" : "in\n";
    } else {
        bool high;
        // The counter sits last so that it moves only for reads of the INT line from the start of
        // the file; the read that finds the end is not counted.
        if (f.line == m.gpio.int_line && f.offset == 0 &&
            m.faults.value_eio.contains(++m.int_value_reads, now_us())) {
            trace("G %s FAULT EIO", path.c_str());
            errno = EIO;
            return -1;
        }
        // The sensor's presence is brought up to date for the current transfer count before its
        // INT level is sampled. Once the program makes this line an output, it reads back its own
        // level instead.
        if (f.line == m.gpio.int_line && !line.output) {
            apply_presence(m, m.i2c.transfers);
            high = m.sensor->int_high();
        } else {
            // Any other input reads low.
            high = line.output && line.level;
        }
        text = high ? "1\n" : "0\n";
    }
    // As for writes, a file left open after its line was unexported answers ENODEV.
    if (!line.exported) {
        errno = ENODEV;
        return -1;
    }
    size_t n = f.offset < text.size() ? std::min(len, text.size() - f.offset) : 0;
    if (!copy_to_user(buf, text.data() + f.offset, n)) {
        trace("G %s EFAULT", path.c_str());
        return -1;
    }
    f.offset += n;
    // The offset has already moved, so n is taken off to show the bytes just delivered.
    trace("G %s -> %s", path.c_str(), quoted(text.data() + f.offset - n, n).c_str());
    return ssize_t(n);
}

// f.offset counts entries here, not bytes. The list is built anew at each call, and the listing
// resumes at that index.
ssize_t gpio_list(FakeFile &f, void *buf, size_t len)
{
    if (f.kind != Kind::gpio_dir) {
        errno = ENOTDIR;
        return -1;
    }
    Machine &m = *machine;
    struct Entry {
        std::string name;
        unsigned char type;
    };
    std::vector<Entry> entries = {{".", DT_DIR}, {"..", DT_DIR}};
    const luxbench_gpio::Layout &l = *m.gpio.layout;
    if (l.legacy) {
        entries.push_back({"export", DT_REG});
        entries.push_back({"unexport", DT_REG});
        for (int i = 0; i < l.count; i++)
            entries.push_back({"gpiochip" + std::to_string(l.chips[size_t(i)].base), DT_LNK});
        // The table's index is the line's number, so it gives the folder name directly.
        for (size_t n = 0; n < m.gpio.lines.size(); n++)
            if (m.gpio.lines[n].exported)
                entries.push_back({"gpio" + std::to_string(n), DT_LNK});
    }
    // A chip<N>'s exported lines live inside its own folder.
    if (l.per_chip)
        for (int i = 0; i < l.count; i++)
            entries.push_back({"chip" + std::to_string(l.chips[size_t(i)].n), DT_LNK});
    // Records as the kernel lays them out: 8-byte aligned, d_off the
    // position of the next one.
    std::vector<unsigned char> records;
    // Kept so that a failed copy can put the position back.
    const size_t first = f.offset;
    size_t used = 0;
    for (; f.offset < entries.size(); f.offset++) {
        const Entry &e = entries[f.offset];
        // Header, name and terminating zero, rounded up to 8. With a 19-byte header, "export"
        // takes 19 + 6 + 1 = 26 bytes and its record 32.
        size_t size = (offsetof(struct dirent64, d_name) + e.name.size() + 1 + 7) & ~size_t(7);
        if (used + size > len)
            break;
        struct dirent64 d {};
        // Kept nonzero because readers of directories commonly skip entries whose inode is 0.
        d.d_ino = 1000 + f.offset;
        d.d_off = off64_t(f.offset + 1);
        d.d_reclen = (unsigned short)size;
        d.d_type = e.type;
        // resize fills the new bytes with zeros, so the padding after the name holds no stray
        // data. Only the header and the name are copied, as the record is shorter than the full
        // struct.
        records.resize(used + size);
        memcpy(records.data() + used, &d, offsetof(struct dirent64, d_name));
        memcpy(records.data() + used + offsetof(struct dirent64, d_name), e.name.c_str(),
               e.name.size() + 1);
        used += size;
    }
    // Nothing written with entries left means the buffer is too small; nothing written at the end
    // of the list falls through and returns 0, the end of the directory.
    if (used == 0 && f.offset < entries.size()) {
        errno = EINVAL; // the buffer holds not even one record
        return -1;
    }
    if (!copy_to_user(buf, records.data(), used)) {
        f.offset = first; // nothing was listed
        return -1;
    }
    return ssize_t(used);
}

} // namespace luxbench_kernel
