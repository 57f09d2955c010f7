// libc.c - the OMU-OS C library, written in OMU C.
//
// vozaz compiles this text together with every program, as one translation
// unit after the program's own files, and links only the functions the
// program uses: everything here costs a program nothing until it calls it.
// The text therefore sticks to what vozaz accepts (no floating point, no
// function-like macros, no struct passing by value), reaches the system
// only through __syscall, and works unchanged whether long and pointers
// are 4 or 8 bytes. Sections: system calls (with networking), strings,
// ctype, stdlib with the heap, formatting, console I/O.
#include <omu.h>

// System calls. Every wrapper hands its arguments to the system unchanged;
// failures come back as negative numbers.

void exit(int code) {
    __syscall(SYS_EXIT, code);
    for (;;)
        ;
}

int getpid(void) { return __syscall(SYS_GETPID); }

int spawn(char *path, char *args) {
    if (!args)
        args = "";
    return __syscall(SYS_SPAWN, path, args);
}

int wait(int pid) { return __syscall(SYS_WAIT, pid); }
int kill(int pid) { return __syscall(SYS_KILL, pid); }
void yield(void) { __syscall(SYS_YIELD); }
void msleep(int ms) { __syscall(SYS_SLEEP, ms); }
int time_ms(void) { return __syscall(SYS_TIME); }
int uname(char *buf, int len) { return __syscall(SYS_UNAME, buf, len); }
void *sbrk(long increment) { return (void *)__syscall(SYS_SBRK, increment); }

int open(char *path, int mode) { return __syscall(SYS_OPEN, path, mode); }
int close(int fd) { return __syscall(SYS_CLOSE, fd); }
int read(int fd, void *buf, int len) { return __syscall(SYS_READ, fd, buf, len); }
int write(int fd, void *buf, int len) { return __syscall(SYS_WRITE, fd, buf, len); }
int unlink(char *path) { return __syscall(SYS_UNLINK, path); }
int rename(char *from, char *to) { return __syscall(SYS_RENAME, from, to); }
int readdir(int index, char *name, int len) { return __syscall(SYS_READDIR, index, name, len); }

// Networking: addresses are ints a<<24 | b<<16 | c<<8 | d.

int socket(int type) { return __syscall(SYS_SOCKET, type); }
int connect(int fd, int ip, int port) { return __syscall(SYS_CONNECT, fd, ip, port); }
int bind(int fd, int port) { return __syscall(SYS_BIND, fd, port); }
int listen(int fd, int backlog) { return __syscall(SYS_LISTEN, fd, backlog); }
int accept(int fd) { return __syscall(SYS_ACCEPT, fd); }
int send(int fd, void *buf, int len) { return __syscall(SYS_SEND, fd, buf, len); }
int recv(int fd, void *buf, int len) { return __syscall(SYS_RECV, fd, buf, len); }
int resolve(char *host) { return __syscall(SYS_RESOLVE, host); }
int sendto(int fd, void *buf, int len, int *addr) { return __syscall(SYS_SENDTO, fd, buf, len, addr); }
int recvfrom(int fd, void *buf, int len, int *addr) {
    return __syscall(SYS_RECVFROM, fd, buf, len, addr);
}
int netinfo(char *buf, int len) { return __syscall(SYS_NETINFO, buf, len); }

int tcp_connect(char *host, int port) {
    int ip;
    int fd;
    int r;
    ip = resolve(host);
    // Error codes are small negatives. No address starts with 255.255.255,
    // so values from -255 to -1 are never addresses; anything lower is one
    // (every address from 128.0.0.0 up is negative as an int).
    if (ip < 0 && ip > -256)
        return ip;
    fd = socket(SOCK_STREAM);
    if (fd < 0)
        return fd;
    r = connect(fd, ip, port);
    if (r < 0) {
        close(fd);
        return r;
    }
    return fd;
}

char *ip_to_str(int ip, char *buf) {
    sprintf(buf, "%d.%d.%d.%d", (ip >> 24) & 255, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    return buf;
}

int send_str(int fd, char *s) { return send(fd, s, strlen(s)); }

int recv_line(int fd, char *buf, int max) {
    char c;
    int n = 0;
    int got = 0;
    for (;;) {
        if (recv(fd, &c, 1) <= 0) {
            if (!got)
                return -1;
            break;
        }
        got = 1;
        if (c == '\n')
            break;
        if (c == '\r')
            continue;
        if (n < max - 1)
            buf[n++] = c;
    }
    // With no room at all there is not even space for the terminator.
    if (max > 0)
        buf[n] = 0;
    return n;
}

char *net_error(int err) {
    switch (err) {
    case ENOENT:
        return "host not found";
    case EPIPE:
        return "connection closed";
    case ENETDOWN:
        return "network is down (no card, driver or DHCP lease)";
    case ECONNRESET:
        return "connection reset";
    case ETIMEDOUT:
        return "timed out";
    case ECONNREFUSED:
        return "connection refused";
    case EHOSTUNREACH:
        return "host unreachable";
    }
    return "network error";
}

// Strings and memory: plain byte loops. Comparisons look at bytes as
// unsigned 0..255, although char itself is signed here.

int strlen(char *s) {
    int n = 0;
    while (s[n])
        n++;
    return n;
}

char *strcpy(char *dst, char *src) {
    int i = 0;
    while ((dst[i] = src[i]) != 0)
        i++;
    return dst;
}

char *strncpy(char *dst, char *src, int n) {
    int i = 0;
    for (; i < n && src[i]; i++)
        dst[i] = src[i];
    for (; i < n; i++)
        dst[i] = 0;
    return dst;
}

char *strcat(char *dst, char *src) {
    strcpy(dst + strlen(dst), src);
    return dst;
}

int strcmp(char *a, char *b) {
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return (*a & 255) - (*b & 255);
}

int strncmp(char *a, char *b, int n) {
    int i;
    for (i = 0; i < n; i++)
        if (a[i] != b[i] || !a[i])
            return (a[i] & 255) - (b[i] & 255);
    return 0;
}

char *strchr(char *s, int c) {
    char ch = c;
    for (; *s; s++)
        if (*s == ch)
            return s;
    if (!ch)
        return s;
    return 0;
}

char *strrchr(char *s, int c) {
    char ch = c;
    char *last = 0;
    for (; *s; s++)
        if (*s == ch)
            last = s;
    if (!ch)
        return s;
    return last;
}

char *strstr(char *hay, char *needle) {
    int i;
    if (!*needle)
        return hay;
    for (; *hay; hay++) {
        for (i = 0; needle[i] && hay[i] == needle[i]; i++)
            ;
        if (!needle[i])
            return hay;
    }
    return 0;
}

char *strdup(char *s) {
    int n = strlen(s) + 1;
    char *p = malloc(n);
    if (p)
        memcpy(p, s, n);
    return p;
}

void *memset(void *p, int c, long n) {
    char *d = p;
    long i;
    for (i = 0; i < n; i++)
        d[i] = c;
    return p;
}

void *memcpy(void *dst, void *src, long n) {
    char *d = dst;
    char *s = src;
    long i;
    for (i = 0; i < n; i++)
        d[i] = s[i];
    return dst;
}

void *memmove(void *dst, void *src, long n) {
    char *d = dst;
    char *s = src;
    long i;
    if (d < s) {
        for (i = 0; i < n; i++)
            d[i] = s[i];
    } else {
        while (n > 0) {
            n--;
            d[n] = s[n];
        }
    }
    return dst;
}

int memcmp(void *a, void *b, long n) {
    char *x = a;
    char *y = b;
    long i;
    for (i = 0; i < n; i++)
        if (x[i] != y[i])
            return (x[i] & 255) - (y[i] & 255);
    return 0;
}

// ctype: ASCII only; every test answers 1 or 0.

int isdigit(int c) { return c >= '0' && c <= '9'; }
int isalpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int isalnum(int c) { return isdigit(c) || isalpha(c); }
int isspace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
int isupper(int c) { return c >= 'A' && c <= 'Z'; }
int islower(int c) { return c >= 'a' && c <= 'z'; }
int isxdigit(int c) { return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int toupper(int c) { return islower(c) ? c - 32 : c; }
int tolower(int c) { return isupper(c) ? c + 32 : c; }

// stdlib

int atoi(char *s) {
    int v = 0;
    int neg = 0;
    while (isspace(*s))
        s++;
    if (*s == '-') {
        neg = 1;
        s++;
    } else if (*s == '+') {
        s++;
    }
    while (isdigit(*s))
        v = v * 10 + *s++ - '0';
    return neg ? -v : v;
}

int abs(int x) { return x < 0 ? -x : x; }

static int __seed = 1;

void srand(int seed) { __seed = seed; }

int rand(void) {
    __seed = __seed * 1103515245 + 12345;
    return (__seed >> 16) & 32767;
}

// The heap: a first-fit list of blocks on top of sbrk, in address order.
// Every block starts with this three-word header; a split leaves the rest
// as a free block right after, and free merges a block only with the free
// blocks that follow it. Memory is never handed back to the system.
struct __blk {
    long size;
    struct __blk *next;
    long used;
};

static struct __blk *__heap;

void *malloc(long n) {
    struct __blk *b;
    struct __blk *last = 0;
    struct __blk *rest;
    long h = sizeof(struct __blk);
    // The largest long, less room for rounding up and adding the header: a
    // request above it would wrap round, and a wrapped size would split a
    // block at a wild offset or ask sbrk to shrink the heap.
    long most = ~((long)1 << (sizeof(long) * 8 - 1)) - 64;
    if (n <= 0)
        n = 1;
    if (n > most)
        return 0;
    n = (n + 7) & ~7;
    for (b = __heap; b; b = b->next) {
        last = b;
        if (b->used || b->size < n)
            continue;
        if (b->size >= n + h + 16) {
            rest = (struct __blk *)((char *)b + h + n);
            rest->size = b->size - n - h;
            rest->next = b->next;
            rest->used = 0;
            b->next = rest;
            b->size = n;
        }
        b->used = 1;
        return b + 1;
    }
    b = sbrk(h + n);
    if ((long)b < 0)
        return 0;
    b->size = n;
    b->next = 0;
    b->used = 1;
    if (last)
        last->next = b;
    else
        __heap = b;
    return b + 1;
}

void free(void *p) {
    struct __blk *b;
    struct __blk *after;
    if (!p)
        return;
    b = (struct __blk *)p - 1;
    b->used = 0;
    for (;;) {
        after = b->next;
        if (!after || after->used || (char *)after != (char *)(b + 1) + b->size)
            break;
        b->size = b->size + sizeof(struct __blk) + after->size;
        b->next = after->next;
    }
}

void *calloc(long n, long size) {
    long total = n * size;
    void *p;
    // A product that wrapped round would give a block smaller than the
    // caller is about to fill.
    if (n > 0 && size > 0 && total / size != n)
        return 0;
    p = malloc(total);
    if (p)
        memset(p, 0, total);
    return p;
}

void *realloc(void *p, long n) {
    struct __blk *b;
    void *q;
    if (!p)
        return malloc(n);
    b = (struct __blk *)p - 1;
    if (b->size >= n)
        return p;
    q = malloc(n);
    if (!q)
        return 0;
    memcpy(q, p, b->size);
    free(p);
    return q;
}

// Formatting. One engine, __vformat, writes through an __out record either
// into memory (fd -1: characters past the capacity are counted but not
// stored, which is what snprintf reports) or into a caller's buffer that is
// flushed to a descriptor whenever it fills.
struct __out {
    char *buf;
    int len;
    int cap;
    int fd;
    int total;
};

static void __flush(struct __out *o) {
    if (o->fd >= 0 && o->len > 0) {
        write(o->fd, o->buf, o->len);
        o->len = 0;
    }
}

static void __putc(struct __out *o, int c) {
    o->total++;
    if (o->fd >= 0) {
        if (o->len == o->cap)
            __flush(o);
        o->buf[o->len++] = c;
    } else {
        if (o->len < o->cap - 1)
            o->buf[o->len] = c;
        o->len++;
    }
}

// Divides the low 32 bits of *v, taken as unsigned, by 10: the shift and
// mask make the value non-negative first, so signed division is exact on
// 4- and 8-byte longs alike. Stores the quotient, returns the remainder.
static int __udiv10(long *v) {
    long x = *v & 0xFFFFFFFF;
    long q = ((x >> 1) & 0x7FFFFFFF) / 5;
    *v = q;
    return x - q * 10;
}

static void __num(struct __out *o, long v, int base, int is_signed, int is_unsigned, int width,
                  int zero, int left, int upper) {
    char *digits;
    char tmp[24];
    int n = 0;
    int neg = is_signed && v < 0;
    int d;
    int pad;
    if (upper)
        digits = "0123456789ABCDEF";
    else
        digits = "0123456789abcdef";
    if (base == 16) {
        // Only the low 32 bits: negative numbers show their two's complement.
        do {
            tmp[n++] = digits[v & 15];
            v = (v >> 4) & 0x0FFFFFFF;
        } while (v && n < 8);
    } else if (is_unsigned) {
        do {
            tmp[n++] = digits[__udiv10(&v)];
        } while (v);
    } else {
        // Digits from the remainder's magnitude, so the most negative value
        // needs no negation that would overflow.
        do {
            d = v % 10;
            tmp[n++] = digits[d < 0 ? -d : d];
            v = v / 10;
        } while (v);
    }
    pad = width - n - neg;
    if (!left && !zero)
        for (; pad > 0; pad--)
            __putc(o, ' ');
    if (neg)
        __putc(o, '-');
    if (zero && !left)
        for (; pad > 0; pad--)
            __putc(o, '0');
    while (n > 0)
        __putc(o, tmp[--n]);
    // Only a left-justified number has padding left over by now.
    for (; pad > 0; pad--)
        __putc(o, ' ');
}

static int __vformat(struct __out *o, char *fmt, va_list ap) {
    int c;
    int left;
    int zero;
    int width;
    int prec;
    int n;
    int pad;
    char *s;
    while (*fmt) {
        c = *fmt++;
        if (c != '%') {
            __putc(o, c);
            continue;
        }
        left = 0;
        zero = 0;
        for (;; fmt++) {
            if (*fmt == '-')
                left = 1;
            else if (*fmt == '0')
                zero = 1;
            else if (*fmt != '+' && *fmt != ' ')
                break;
        }
        width = 0;
        if (*fmt == '*') {
            width = va_arg(ap, int);
            fmt++;
        } else {
            while (*fmt >= '0' && *fmt <= '9')
                width = width * 10 + *fmt++ - '0';
        }
        prec = -1;
        if (*fmt == '.') {
            fmt++;
            prec = 0;
            if (*fmt == '*') {
                prec = va_arg(ap, int);
                fmt++;
            } else {
                while (*fmt >= '0' && *fmt <= '9')
                    prec = prec * 10 + *fmt++ - '0';
            }
        }
        while (*fmt == 'l' || *fmt == 'h' || *fmt == 'z')
            fmt++;
        c = *fmt;
        // A format that ends inside a conversion stops there.
        if (!c)
            break;
        fmt++;
        if (c == 'd' || c == 'i') {
            __num(o, va_arg(ap, int), 10, 1, 0, width, zero, left, 0);
        } else if (c == 'u') {
            __num(o, va_arg(ap, int), 10, 0, 1, width, zero, left, 0);
        } else if (c == 'x' || c == 'X') {
            __num(o, va_arg(ap, int), 16, 0, 0, width, zero, left, c == 'X');
        } else if (c == 'p') {
            __putc(o, '0');
            __putc(o, 'x');
            __num(o, va_arg(ap, long), 16, 0, 0, width, 1, 0, 0);
        } else if (c == 'c') {
            pad = width - 1;
            if (!left)
                for (; pad > 0; pad--)
                    __putc(o, ' ');
            __putc(o, va_arg(ap, int));
            for (; pad > 0; pad--)
                __putc(o, ' ');
        } else if (c == 's') {
            s = va_arg(ap, char *);
            if (!s)
                s = "(null)";
            // A negative precision from '*' means none, as if it were left out.
            // The precision is tested first: with one, the text need not end
            // in a zero byte, so nothing past it may be read.
            for (n = 0; (prec < 0 || n < prec) && s[n]; n++)
                ;
            pad = width - n;
            if (!left)
                for (; pad > 0; pad--)
                    __putc(o, ' ');
            while (n-- > 0)
                __putc(o, *s++);
            for (; pad > 0; pad--)
                __putc(o, ' ');
        } else if (c == '%') {
            __putc(o, '%');
        } else {
            __putc(o, '%');
            __putc(o, c);
        }
    }
    return o->total;
}

int printf(char *fmt, ...) {
    char buf[256];
    struct __out o = {buf, 0, 256, 1, 0};
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = __vformat(&o, fmt, ap);
    va_end(ap);
    __flush(&o);
    return n;
}

int fprintf(int fd, char *fmt, ...) {
    char buf[256];
    struct __out o = {buf, 0, 256, fd, 0};
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = __vformat(&o, fmt, ap);
    va_end(ap);
    __flush(&o);
    return n;
}

int sprintf(char *out, char *fmt, ...) {
    struct __out o = {out, 0, 2147483647, -1, 0};
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = __vformat(&o, fmt, ap);
    va_end(ap);
    out[o.len] = 0;
    return n;
}

int vsnprintf(char *out, int size, char *fmt, va_list ap) {
    struct __out o = {out, 0, size, -1, 0};
    int n = __vformat(&o, fmt, ap);
    if (size > 0) {
        if (o.len < size)
            out[o.len] = 0;
        else
            out[size - 1] = 0;
    }
    return n;
}

int snprintf(char *out, int size, char *fmt, ...) {
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = vsnprintf(out, size, fmt, ap);
    va_end(ap);
    return n;
}

char *itoa(int value, char *buf, int base) {
    struct __out o = {buf, 0, 40, -1, 0};
    if (base == 16)
        __num(&o, value, 16, 0, 0, 0, 0, 0, 0);
    else
        __num(&o, value, 10, 1, 0, 0, 0, 0, 0);
    buf[o.len] = 0;
    return buf;
}

// Console I/O. Standard input is read through one buffer shared by
// getchar and getline, so the two can be mixed freely.

static char __in[256];
static int __inpos;
static int __inlen;

int putchar(int c) {
    char ch = c;
    write(1, &ch, 1);
    return c & 255;
}

int fputs(char *s, int fd) { return write(fd, s, strlen(s)); }

int puts(char *s) {
    write(1, s, strlen(s));
    write(1, "\n", 1);
    return 0;
}

int getchar(void) {
    int n;
    if (__inpos >= __inlen) {
        n = read(0, __in, 256);
        __inpos = 0;
        if (n <= 0) {
            __inlen = 0;
            return EOF;
        }
        __inlen = n;
    }
    return __in[__inpos++] & 255;
}

int getline(char *buf, int max) {
    int n = 0;
    int c = getchar();
    if (c == EOF)
        return -1;
    while (c != EOF && c != '\n') {
        if (n < max - 1)
            buf[n++] = c;
        c = getchar();
    }
    // With no room at all there is not even space for the terminator.
    if (max > 0)
        buf[n] = 0;
    return n;
}
