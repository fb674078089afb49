#include "gpio_sysfs.h"

#include "machine.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

namespace luxbench_kernel {

namespace {

bool parse_line_dir(const char *p, int *line, const char **leaf)
{
    // gpioN/<leaf>, N without leading zeros
    if (strncmp(p, "gpio", 4) != 0 || p[4] < '0' || p[4] > '9')
        return false;
    char *end;
    long n = strtol(p + 4, &end, 10);
    if (*end != '/' || (p[4] == '0' && end != p + 5) || n > 100000)
        return false;
    *line = int(n);
    *leaf = end + 1;
    return true;
}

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

bool gpio_node(const char *path, Node *n)
{
    static const char gpio[] = "/sys/class/gpio";
    if (strncmp(path, gpio, sizeof gpio - 1) != 0 ||
        (path[sizeof gpio - 1] != '/' && path[sizeof gpio - 1] != '\0'))
        return false;
    Machine &m = *machine;
    n->ours = true;
    const char *rest = path + sizeof gpio - 1;
    if (*rest == '/')
        rest++;
    n->name = rest;
    n->error = ENOENT;
    if (m.faults.nogpio)
        return true;
    int line;
    const char *leaf;
    if (strcmp(rest, "export") == 0)
        n->kind = Kind::gpio_export, n->error = 0;
    else if (strcmp(rest, "unexport") == 0)
        n->kind = Kind::gpio_unexport, n->error = 0;
    else if (parse_line_dir(rest, &line, &leaf) && m.gpio.line(line) &&
             m.gpio.line(line)->exported) {
        n->line = line;
        if (strcmp(leaf, "direction") == 0)
            n->kind = Kind::gpio_direction, n->error = 0;
        else if (strcmp(leaf, "value") == 0)
            n->kind = Kind::gpio_value, n->error = 0;
    } else if (*rest == '\0') {
        n->error = EISDIR; // the class directory itself: not a file to open here
    }
    return true;
}

ssize_t gpio_write(FakeFile &f, const void *buf, size_t len)
{
    Machine &m = *machine;
    std::string text(static_cast<const char *>(buf), len);
    std::string q = quoted(buf, len);
    int error = 0;
    const char *name = "";
    char path[40];
    long v;
    GpioLine *line = m.gpio.line(f.line);
    switch (f.kind) {
    case Kind::gpio_export:
    case Kind::gpio_unexport: {
        bool exp = f.kind == Kind::gpio_export;
        name = exp ? "export" : "unexport";
        GpioLine *l = nullptr;
        if (!parse_kernel_int(text, &v) || !(l = m.gpio.line(v)))
            error = EINVAL;
        else if (exp && l->exported)
            error = EBUSY;
        else if (!exp && !l->exported)
            error = EINVAL;
        else {
            l->exported = exp;
            l->output = false;
        }
        break;
    }
    case Kind::gpio_direction:
        snprintf(path, sizeof path, "gpio%d/direction", f.line);
        name = path;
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
        snprintf(path, sizeof path, "gpio%d/value", f.line);
        name = path;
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
    if (f.kind != Kind::gpio_direction && f.kind != Kind::gpio_value) {
        errno = EIO;
        return -1;
    }
    GpioLine &line = *m.gpio.line(f.line);
    char path[40];
    std::string text;
    if (f.kind == Kind::gpio_direction) {
        snprintf(path, sizeof path, "gpio%d/direction", f.line);
        text = line.output ? "out\n" : "in\n";
    } else {
        snprintf(path, sizeof path, "gpio%d/value", f.line);
        bool high;
        if (f.line == m.gpio.int_line && !line.output) {
            apply_presence(m, m.i2c.transfers);
            high = m.sensor->int_high();
        } else {
            high = line.output && line.level;
        }
        text = high ? "1\n" : "0\n";
    }
    if (!line.exported) {
        errno = ENODEV;
        return -1;
    }
    size_t n = f.offset < text.size() ? std::min(len, text.size() - f.offset) : 0;
    memcpy(buf, text.data() + f.offset, n);
    f.offset += n;
    trace("G %s -> %s", path, quoted(buf, n).c_str());
    return ssize_t(n);
}

} // namespace luxbench_kernel
