// A small stand-in for the in-page TeX engine, built to WebAssembly with
// the engine module protocol the page's loader speaks (ABI 2): input files
// by name, a compile that answers a JSON result, and outputs by name. It
// does no typesetting; it checks what a real engine would find missing or
// wrong in a project and writes a one-page PDF that names the main file.
//
// What it understands in the main file:
//   \usepackage{x}   needs x.sty among the input files (else missingFiles)
//   \input{x}        needs x or x.tex (else an error on that line)
//   \stuberror       an error on that line; \stubwarn a warning
//   \stubjump        a long jump through the loader's invoke_iii
//   \stubcrash       traps inside the module, which leaves it spent
//
// Build: clang --target=wasm32 -O2 -nostdlib -Wl,--no-entry
//        -Wl,--export-dynamic -Wl,--export-table -o stub.wasm stub_tex_engine.c

typedef unsigned int u32;
// On wasm32 unsigned long is 32 bits wide, which is the size_t that clang expects for the memset
// and memcpy defined below and for pointer arithmetic in the allocator.
typedef unsigned long size_t;

#define EXPORT(name) __attribute__((export_name(name)))
#define IMPORT(module, name) __attribute__((import_module(module), import_name(name)))

IMPORT("wasi_snapshot_preview1", "fd_write") int wasi_fd_write(int fd, const void* iovs, int count, u32* written);
IMPORT("wasi_snapshot_preview1", "clock_time_get") int wasi_clock_time_get(int id, unsigned long long precision, unsigned long long* out);
IMPORT("env", "invoke_iii") int invoke_iii(int fn, int a, int b);
IMPORT("env", "emscripten_longjmp") void emscripten_longjmp(int env, int value);

// Memory: a bump allocator over pages grown on demand; free returns the
// most recent block only, which is enough for the loader's call pattern.
extern unsigned char __heap_base;
// Zero means the allocator has not run yet; the first tex_alloc moves it to the linker's
// __heap_base. From then on it is the address just past the last block handed out.
static unsigned long heap_top = 0;

// With -nostdlib no C library supplies memset and memcpy, yet clang may emit calls to them for
// zeroed structs and struct copies, so both must exist under these exact names.
void* memset(void* d, int c, size_t n) {
    unsigned char* p = d;
    while (n--) *p++ = (unsigned char)c;
    return d;
}
void* memcpy(void* d, const void* s, size_t n) {
    unsigned char* p = d;
    const unsigned char* q = s;
    while (n--) *p++ = *q++;
    return d;
}

// Returns a block aligned to 16 bytes, or 0 when memory cannot grow, in which case heap_top stays
// where it was. With heap_top at 1001 the block starts at 1008, since 1016 with its low four bits
// cleared is 1008.
EXPORT("tex_alloc") void* tex_alloc(u32 len) {
    if (!heap_top) heap_top = (unsigned long)&__heap_base;
    unsigned long start = (heap_top + 15) & ~15ul;
    unsigned long end = start + len;
    unsigned long have = __builtin_wasm_memory_size(0) * 65536ul;
    if (end > have) {
        // Rounds the shortfall up to whole 64 KiB pages: 1 missing byte asks for one page, 65537
        // missing bytes ask for two.
        unsigned long pages = (end - have + 65535) / 65536;
        if (__builtin_wasm_memory_grow(0, pages) == (unsigned long)-1) return 0;
    }
    heap_top = end;
    return (void*)start;
}
// The length must be the one given to tex_alloc, because a block is recognised as the last one by
// its end address. A call for another block changes nothing, and alignment padding in front of a
// block is not given back.
EXPORT("tex_free") void tex_free(void* ptr, u32 len) {
    if ((unsigned long)ptr + len == heap_top) heap_top = (unsigned long)ptr;
}

// Text helpers.
static size_t length(const char* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}
static int same(const unsigned char* a, u32 al, const unsigned char* b, u32 bl) {
    if (al != bl) return 0;
    for (u32 i = 0; i < al; i++)
        if (a[i] != b[i]) return 0;
    return 1;
}
// The length test comes first so that the comparison stays inside the remaining bytes. This is a
// plain prefix match: "\stubwarning" also counts as "\stubwarn".
static int starts(const unsigned char* p, u32 left, const char* word) {
    u32 n = (u32)length(word);
    if (left < n) return 0;
    for (u32 i = 0; i < n; i++)
        if (p[i] != (unsigned char)word[i]) return 0;
    return 1;
}

// A growing output buffer.
typedef struct {
    // All fields zero is a valid empty buffer, so `Buf b = {0}` needs no other setup. Setting len
    // back to 0 empties it while keeping the storage.
    unsigned char* data;
    u32 len, cap;
} Buf;
static void put(Buf* b, const void* s, u32 n) {
    if (b->len + n > b->cap) {
        // Doubles until the new text fits: with 1000 bytes held in 1024 and 2000 more to come, the
        // capacity goes to 2048 and then to 4096. The contents move to a new block, so a copy of
        // the data pointer taken before a put may no longer follow the buffer.
        u32 cap = (b->cap ? b->cap * 2 : 1024);
        while (cap < b->len + n) cap *= 2;
        unsigned char* data = tex_alloc(cap);
        if (b->len) memcpy(data, b->data, b->len);
        b->data = data;
        b->cap = cap;
    }
    memcpy(b->data + b->len, s, n);
    b->len += n;
}
static void puts_(Buf* b, const char* s) { put(b, s, (u32)length(s)); }
static void putn(Buf* b, long v) {
    char tmp[24];
    int i = 0;
    int neg = v < 0;
    unsigned long u = neg ? (unsigned long)(-v) : (unsigned long)v;
    // Digits come out lowest first and are written back to front below, so -42 is held as "24-".
    // The do-while makes zero print as "0" rather than as nothing.
    do tmp[i++] = (char)('0' + u % 10); while (u /= 10);
    if (neg) tmp[i++] = '-';
    while (i) put(b, &tmp[--i], 1);
}
static void put_json_text(Buf* b, const unsigned char* s, u32 n) {
    put(b, "\"", 1);
    for (u32 i = 0; i < n; i++) {
        unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            put(b, "\\", 1);
            put(b, &c, 1);
        } else if (c < 0x20) {
            puts_(b, "\\u00");
            const char* hex = "0123456789abcdef";
            put(b, &hex[c >> 4], 1);
            put(b, &hex[c & 15], 1);
        } else {
            put(b, &c, 1);
        }
    }
    put(b, "\"", 1);
}

// Input files and outputs.
typedef struct {
    unsigned char* name;
    // Names carry a length and no terminating zero, so compare them with same() and not as C
    // strings.
    u32 name_len;
    unsigned char* data;
    u32 data_len;
    // 1 for a live slot and 0 for a free one; tex_file_count sums these values directly, so no
    // other value may be stored here.
    int used;
} File;
#define MAX_FILES 4096
static File inputs[MAX_FILES];
// A compile adds at most two outputs, the PDF and the log. add_output relies on that and does not
// check the bound itself.
static File outputs[8];
static int output_count = 0;
static Buf result;
// The output found by the last tex_output_len, which tex_output_copy then reads. It points into
// outputs, so it is cleared whenever those slots are about to be reused.
static const File* asked_output = 0;
// Set for the length of tex_compile; most exports answer -4 while it is 1. A trap skips the reset
// at the end, so after \stubcrash the instance goes on refusing calls.
static int in_compile = 0;
static int threw = 0;

// Under the Emscripten convention the host calls this after its invoke wrapper has caught a long
// jump; scan reads the flag to learn that the jump happened.
EXPORT("setThrew") void set_threw(int value, int unused) {
    (void)unused;
    threw = value;
}
EXPORT("tex_abi_version") int tex_abi_version(void) { return 2; }

static File* find_input(const unsigned char* name, u32 len) {
    for (int i = 0; i < MAX_FILES; i++)
        if (inputs[i].used && same(inputs[i].name, inputs[i].name_len, name, len)) return &inputs[i];
    return 0;
}

EXPORT("tex_file_count") int tex_file_count(void) {
    if (in_compile) return -4;
    int n = 0;
    for (int i = 0; i < MAX_FILES; i++) n += inputs[i].used;
    return n;
}
// Stores private copies of name and data, replacing the contents of a slot that already has this
// name and otherwise taking the first free one. Answers -1 for an empty name or a full table, and
// -4 during a compile.
EXPORT("tex_add_file") int tex_add_file(const unsigned char* name, u32 name_len, const unsigned char* data, u32 data_len) {
    if (in_compile) return -4;
    if (!name || !name_len) return -1;
    File* f = find_input(name, name_len);
    // Does not run at all when the name was found, and stops at the first free slot otherwise.
    for (int i = 0; !f && i < MAX_FILES; i++)
        if (!inputs[i].used) f = &inputs[i];
    if (!f) return -1;
    f->name = tex_alloc(name_len);
    memcpy(f->name, name, name_len);
    f->name_len = name_len;
    // An empty file still gets one byte, so its data pointer is a real block while data_len stays
    // 0.
    f->data = tex_alloc(data_len ? data_len : 1);
    if (data_len) memcpy(f->data, data, data_len);
    f->data_len = data_len;
    f->used = 1;
    return 0;
}
EXPORT("tex_remove_file") int tex_remove_file(const unsigned char* name, u32 name_len) {
    if (in_compile) return -4;
    File* f = find_input(name, name_len);
    if (!f) return 0;
    // Clearing the flag is the whole removal: find_input skips the slot and the next new name may
    // take it over.
    f->used = 0;
    return 1;
}
EXPORT("tex_clear_files") int tex_clear_files(void) {
    if (in_compile) return -4;
    for (int i = 0; i < MAX_FILES; i++) inputs[i].used = 0;
    return 0;
}
EXPORT("tex_clear_outputs") int tex_clear_outputs(void) {
    if (in_compile) return -4;
    output_count = 0;
    asked_output = 0;
    return 0;
}

// Copies the name, because tex_compile reuses one stack array for both names, but takes over the
// data pointer as it is. Finish writing to the Buf before passing it: the length is read here, and
// later growth would move the text elsewhere.
static void add_output(const unsigned char* name, u32 name_len, Buf* data) {
    File* f = &outputs[output_count++];
    f->name = tex_alloc(name_len);
    memcpy(f->name, name, name_len);
    f->name_len = name_len;
    f->data = data->data;
    f->data_len = data->len;
    f->used = 1;
}

// A one-page PDF that says which file was compiled.
static void write_pdf(Buf* pdf, const unsigned char* entry, u32 entry_len, int files) {
    // Indexed by PDF object number, so slot 0 stays unset; object 0 is the fixed free entry at the
    // head of the xref table.
    u32 offsets[6];
    // The page content is built first because its byte count goes into /Length, ahead of the
    // stream itself.
    Buf text = {0};
    puts_(&text, "BT /F1 18 Tf 72 720 Td (Compiled in the browser) Tj 0 -30 Td /F1 12 Tf (");
    for (u32 i = 0; i < entry_len; i++) {
        unsigned char c = entry[i];
        // Parentheses and backslashes delimit or escape PDF strings, so "a(1).tex" is written as
        // "a\(1\).tex". Bytes outside printable ASCII are dropped by the next test.
        if (c == '(' || c == ')' || c == '\\') put(&text, "\\", 1);
        if (c >= 0x20 && c < 0x7f) put(&text, &c, 1);
    }
    puts_(&text, " with ");
    putn(&text, files);
    puts_(&text, " input files) Tj ET");
    puts_(pdf, "%PDF-1.4\n");
    offsets[1] = pdf->len;
    puts_(pdf, "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n");
    offsets[2] = pdf->len;
    puts_(pdf, "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n");
    offsets[3] = pdf->len;
    puts_(pdf, "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >> endobj\n");
    offsets[4] = pdf->len;
    puts_(pdf, "4 0 obj << /Length ");
    putn(pdf, text.len);
    puts_(pdf, " >>\nstream\n");
    put(pdf, text.data, text.len);
    puts_(pdf, "\nendstream endobj\n");
    offsets[5] = pdf->len;
    puts_(pdf, "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n");
    u32 xref = pdf->len;
    puts_(pdf, "xref\n0 6\n0000000000 65535 f \n");
    for (int i = 1; i <= 5; i++) {
        // An xref entry must be exactly 20 bytes: ten digits of offset and the ten-byte tail. The
        // first object follows the 9-byte header, so its entry begins with 0000000009.
        char line[21];
        u32 v = offsets[i];
        for (int k = 9; k >= 0; k--) {
            line[k] = (char)('0' + v % 10);
            v /= 10;
        }
        memcpy(line + 10, " 00000 n \n", 10);
        put(pdf, line, 20);
    }
    puts_(pdf, "trailer << /Size 6 /Root 1 0 R >>\nstartxref\n");
    putn(pdf, xref);
    puts_(pdf, "\n%%EOF\n");
}

// The text of a JSON string value of `key` in `json`, or 0.
static const unsigned char* json_string(const unsigned char* json, u32 len, const char* key, u32* out_len) {
    u32 klen = (u32)length(key);
    // The bound leaves room for both quotes around the key and at least one byte after them. For
    // {"entry":"main.tex"} the key matches at i = 1, j starts at the colon at 8, and the value
    // starts at 10 with length 8.
    for (u32 i = 0; i + klen + 2 < len; i++) {
        if (json[i] != '"' || !starts(json + i + 1, len - i - 1, key) || json[i + 1 + klen] != '"') continue;
        u32 j = i + klen + 2;
        while (j < len && (json[j] == ' ' || json[j] == ':')) j++;
        // A matching key whose value is not a string ends the search with 0; later matches are not
        // tried.
        if (j >= len || json[j] != '"') return 0;
        u32 start = ++j;
        while (j < len && json[j] != '"') j++;
        *out_len = j - start;
        // The result points into the caller's JSON and has no terminating zero, so it lives as
        // long as that buffer and needs out_len.
        return json + start;
    }
    return 0;
}

// Declared early for tex_compile, which cannot use tex_file_count because that one answers -4
// while a compile is running.
int tex_file_count_unchecked(void);

static int jumpy(int a, int b) {
    (void)a;
    (void)b;
    // The jump leaves this function for the host's wrapper, so the 7 below is seen only if
    // emscripten_longjmp returned normally; scan treats that answer as an error.
    emscripten_longjmp(0, 1);
    return 7;
}

typedef struct {
    // Both buffers hold the inside of a JSON array without its brackets; the matching counts tell
    // whether a comma is due before the next item.
    Buf missing, diagnostics;
    int missing_count, diagnostic_count, errors;
} Findings;

// Appends one diagnostic object. With `extra` the message is an opening such as "File `" that gets
// completed to "File `x.sty' not found."; without it the message stands alone. The first letter of
// severity decides whether the compile fails.
static void diagnostic(Findings* f, const char* severity, const unsigned char* file, u32 file_len, int line, const char* message,
                       const unsigned char* extra, u32 extra_len) {
    Buf msg = {0};
    puts_(&msg, message);
    if (extra) {
        put(&msg, extra, extra_len);
        puts_(&msg, "' not found.");
    }
    if (f->diagnostic_count++) put(&f->diagnostics, ",", 1);
    puts_(&f->diagnostics, "{\"severity\":\"");
    puts_(&f->diagnostics, severity);
    puts_(&f->diagnostics, "\",\"file\":");
    put_json_text(&f->diagnostics, file, file_len);
    puts_(&f->diagnostics, ",\"line\":");
    putn(&f->diagnostics, line);
    puts_(&f->diagnostics, ",\"message\":");
    put_json_text(&f->diagnostics, msg.data, msg.len);
    puts_(&f->diagnostics, "}");
    if (severity[0] == 'e') f->errors++;
}

// The braced argument after a command at p, as [start, len].
static int braced(const unsigned char* p, u32 left, u32 skip, u32* start, u32* len) {
    if (left <= skip || p[skip] != '{') return 0;
    u32 j = skip + 1;
    while (j < left && p[j] != '}') j++;
    if (j >= left) return 0;
    *start = skip + 1;
    *len = j - skip - 1;
    return 1;
}

static void scan(const unsigned char* entry, u32 entry_len, const File* main, Findings* f) {
    const unsigned char* s = main->data;
    u32 n = main->data_len;
    int line = 1;
    for (u32 i = 0; i < n; i++) {
        if (s[i] == '\n') {
            line++;
            continue;
        }
        // The inner loop stops on the newline and the outer i++ then steps over it, so the line
        // has to be counted here or later line numbers would fall behind.
        if (s[i] == '%') {
            while (i < n && s[i] != '\n') i++;
            line++;
            continue;
        }
        if (s[i] != '\\') continue;
        const unsigned char* p = s + i;
        u32 left = n - i, a = 0, alen = 0;
        if (starts(p, left, "\\usepackage") && braced(p, left, 11, &a, &alen)) {
            unsigned char name[256];
            // Leaves room for the suffix: arguments up to 251 bytes are looked up.
            if (alen + 4 < sizeof name) {
                memcpy(name, p + a, alen);
                memcpy(name + alen, ".sty", 4);
                if (!find_input(name, alen + 4)) {
                    // A missing package is reported twice, in missingFiles and as an error,
                    // whereas a missing \input gives the error alone.
                    if (f->missing_count++) put(&f->missing, ",", 1);
                    put_json_text(&f->missing, name, alen + 4);
                    diagnostic(f, "error", entry, entry_len, line, "File `", name, alen + 4);
                }
            }
        } else if (starts(p, left, "\\input") && braced(p, left, 6, &a, &alen)) {
            unsigned char name[256];
            if (alen + 4 < sizeof name) {
                memcpy(name, p + a, alen);
                memcpy(name + alen, ".tex", 4);
                if (!find_input(p + a, alen) && !find_input(name, alen + 4))
                    diagnostic(f, "error", entry, entry_len, line, "File `", p + a, alen);
            }
        } else if (starts(p, left, "\\stuberror")) {
            diagnostic(f, "error", entry, entry_len, line, "Undefined control sequence.", 0, 0);
        } else if (starts(p, left, "\\stubwarn")) {
            diagnostic(f, "warning", entry, entry_len, line, "Stub warning on this line.", 0, 0);
        } else if (starts(p, left, "\\stubjump")) {
            // Cleared first, since an earlier \stubjump leaves it set and would hide a failure of
            // this one.
            threw = 0;
            // A function pointer in WebAssembly is an index into the module's table, which the
            // host needs in order to call jumpy; this is why the build exports the table.
            int answer = invoke_iii((int)(unsigned long)&jumpy, 1, 2);
            if (!threw || answer != 0) diagnostic(f, "error", entry, entry_len, line, "The long jump did not come back.", 0, 0);
        } else if (starts(p, left, "\\stubcrash")) {
            __builtin_trap();
        }
    }
}

// Answers 0 whenever a result was produced, even one whose status is "failed"; -3 means the
// options held no entry string and -4 that a compile is already running.
EXPORT("tex_compile") int tex_compile(const unsigned char* options, u32 options_len) {
    if (in_compile) return -4;
    in_compile = 1;
    result.len = 0;
    output_count = 0;
    asked_output = 0;
    u32 entry_len = 0;
    const unsigned char* entry = json_string(options, options_len, "entry", &entry_len);
    if (!entry) {
        puts_(&result, "{\"status\":\"failed\",\"outputs\":[],\"missingFiles\":[],\"diagnostics\":[],\"message\":\"options JSON could not be parsed\"}");
        in_compile = 0;
        return -3;
    }
    {
        const char* line = "stub engine: compiling ";
        u32 written = 0;
        // Pointer and 32-bit length match the WASI vector layout on wasm32. The three pieces reach
        // descriptor 1 in one call and form one line.
        struct { const void* p; u32 n; } iov[3] = {{line, (u32)length(line)}, {entry, entry_len}, {"\n", 1}};
        wasi_fd_write(1, iov, 3, &written);
    }
    Findings f = {0};
    const File* main = find_input(entry, entry_len);
    if (!main) {
        // A missing main file is recorded like other errors instead of returning early, so a log
        // and a full result still follow.
        diagnostic(&f, "error", entry, entry_len, 1, "The main file is not among the input files.", 0, 0);
    } else {
        scan(entry, entry_len, main, &f);
    }
    int files = tex_file_count_unchecked();
    // The job is the entry without ".tex".
    u32 job_len = entry_len;
    // "a.tex" becomes the job "a", while an entry that is just ".tex" keeps its name, so the job
    // is not empty here.
    if (job_len > 4 && starts(entry + job_len - 4, 4, ".tex")) job_len -= 4;
    unsigned char name[300];
    Buf log = {0};
    puts_(&log, "This is the stub TeX engine.\nEntry: ");
    put(&log, entry, entry_len);
    puts_(&log, "\n");
    if (f.diagnostics.len) {
        put(&log, f.diagnostics.data, f.diagnostics.len);
        puts_(&log, "\n");
    }
    // Warnings are not counted in errors, so a source with warnings alone still gets its PDF.
    int failed = f.errors > 0;
    if (!failed && job_len + 4 < sizeof name) {
        Buf pdf = {0};
        write_pdf(&pdf, entry, entry_len, files);
        memcpy(name, entry, job_len);
        memcpy(name + job_len, ".pdf", 4);
        add_output(name, job_len + 4, &pdf);
        puts_(&log, "Output written on ");
        put(&log, name, job_len + 4);
        puts_(&log, " (1 page).\n");
    }
    // The log is added on failure too, and after the PDF, so it can mention the PDF written above.
    if (job_len + 4 < sizeof name) {
        memcpy(name, entry, job_len);
        memcpy(name + job_len, ".log", 4);
        add_output(name, job_len + 4, &log);
    }
    puts_(&result, failed ? "{\"status\":\"failed\"" : "{\"status\":\"ok\"");
    puts_(&result, ",\"outputs\":[");
    for (int i = 0; i < output_count; i++) {
        if (i) put(&result, ",", 1);
        puts_(&result, "{\"kind\":");
        const File* o = &outputs[i];
        // The kind is read back from the last four bytes of the name; both outputs end in a
        // four-byte suffix, so the subtraction stays in range.
        puts_(&result, starts(o->name + o->name_len - 4, 4, ".pdf") ? "\"pdf\"" : "\"log\"");
        puts_(&result, ",\"name\":");
        put_json_text(&result, o->name, o->name_len);
        puts_(&result, "}");
    }
    puts_(&result, "],\"missingFiles\":[");
    if (f.missing.len) put(&result, f.missing.data, f.missing.len);
    puts_(&result, "],\"diagnostics\":[");
    if (f.diagnostics.len) put(&result, f.diagnostics.data, f.diagnostics.len);
    puts_(&result, "],\"message\":\"");
    puts_(&result, failed ? "compile failed" : "compiled");
    puts_(&result, "\"}");
    in_compile = 0;
    return 0;
}

int tex_file_count_unchecked(void) {
    int n = 0;
    for (int i = 0; i < MAX_FILES; i++) n += inputs[i].used;
    return n;
}

// Null until the first compile has run. The next compile rewrites the buffer and may move it, so
// read the pointer and length again after each one.
EXPORT("tex_result_ptr") const unsigned char* tex_result_ptr(void) { return result.data; }
EXPORT("tex_result_len") int tex_result_len(void) { return (int)result.len; }

// Call this before tex_output_copy: it answers the size to allocate and remembers which output was
// meant. An unknown name answers -1 and clears the earlier choice.
EXPORT("tex_output_len") int tex_output_len(const unsigned char* name, u32 name_len) {
    if (in_compile) return -4;
    asked_output = 0;
    for (int i = 0; i < output_count; i++)
        if (same(outputs[i].name, outputs[i].name_len, name, name_len)) asked_output = &outputs[i];
    return asked_output ? (int)asked_output->data_len : -1;
}
EXPORT("tex_output_copy") int tex_output_copy(unsigned char* dest, u32 len) {
    if (in_compile) return -4;
    if (!asked_output || !dest) return -1;
    // Copies no more than dest can hold and answers the count, so a short buffer receives the
    // beginning of the output.
    u32 n = asked_output->data_len < len ? asked_output->data_len : len;
    memcpy(dest, asked_output->data, n);
    return (int)n;
}
