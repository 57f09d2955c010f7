// args: --no-libc
// Calls, frames, recursion, function pointers (also stored in initialized
// data), char and int arithmetic, struct copies and the heap, on the VM.
struct point {
    int x;
    int y;
    char tag;
};

int write_str(char *s) {
    int n = 0;
    while (s[n])
        n++;
    return __syscall(1, 1, s, n);
}

void write_int(int v) {
    char buf[16];
    // Digits come out lowest first, so the buffer is filled backwards from its terminator and n
    // ends at the first character.
    int n = 15;
    int neg = v < 0;
    buf[n] = 0;
    if (v == 0)
        buf[--n] = '0';
    while (v) {
        int d = v % 10;
        // v is never negated, because the most negative int has no positive counterpart; the
        // remainder's sign is dropped digit by digit instead.
        buf[--n] = '0' + (d < 0 ? -d : d);
        v = v / 10;
    }
    if (neg)
        buf[--n] = '-';
    write_str(buf + n);
    write_str("\n");
}

int fact(int n) { return n <= 1 ? 1 : n * fact(n - 1); }
int twice(int v) { return v * 2; }
int square(int v) { return v * v; }
int (*ops[2])(int) = {twice, square};

// Each argument has its own decimal place, so 1 to 5 in order give 54321 and a swapped pair would
// show.
int sum(int a, int b, int c, int d, int e) { return a + 10 * b + 100 * c + 1000 * d + 10000 * e; }

int main() {
    struct point p;
    struct point q;
    char c = 200;
    char *heap;
    int i;
    write_int(fact(10));
    write_int(sum(1, 2, 3, 4, 5));
    for (i = 0; i < 2; i++)
        write_int(ops[i](7));
    write_int(c);
    write_int(-7 / 2);
    write_int(-7 % 2);
    write_int(-16 >> 2);
    write_int(1 << 30);
    p.x = 3;
    p.y = -4;
    p.tag = 'z';
    q = p;
    write_int(q.x * 100 + q.y);
    write_int(q.tag);
    heap = __syscall(6, 16);
    heap[15] = 9;
    // 9 plus the distance from heap to the address the second call returns: 25 if that is the end
    // of the 16 bytes.
    write_int(heap[15] + (__syscall(6, 0) - (long)heap));
    return fact(5);
}
