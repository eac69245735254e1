#define _GNU_SOURCE
/* The outside peer of the MCP start and round-trip figures: a C program
   that answers each line of its standard input with the same line. */
#include <string.h>
#include <unistd.h>

int main(void) {
    static char buf[1 << 16];
    size_t held = 0;
    for (;;) {
        ssize_t n = read(0, buf + held, sizeof buf - held);
        if (n <= 0) return 0;
        held += (size_t)n;
        char* end = memrchr(buf, '\n', held);
        if (!end) {
            if (held == sizeof buf) held = 0; /* a line longer than the buffer is dropped */
            continue;
        }
        size_t whole = (size_t)(end - buf) + 1;
        for (size_t done = 0; done < whole;) {
            ssize_t w = write(1, buf + done, whole - done);
            if (w <= 0) return 1;
            done += (size_t)w;
        }
        memmove(buf, buf + whole, held - whole);
        held -= whole;
    }
}
