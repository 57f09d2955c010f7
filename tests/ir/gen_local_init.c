// args: --no-libc
// Local initializers in braces, lowered element by element: the clear, a 0
// for the start of each array or struct, then a drop and each element in
// order. Nested arrays, untouched rows and a tail, arrays of structs, a
// string, excess elements, and a value typed only at the end of its
// declaration (an array named in its own initializer).
struct pair {
    char c;
    int n;
};
int main() {
    int grid[2][3] = {{1, 2}, {}};
    struct pair ps[2] = {{'a', 7}};
    char s[4] = "hi";
    char tail[5] = {1};
    int extra[1] = {5, 6};
    long self[] = {(long)self, 9};
    return grid[0][1] + ps[0].n + s[1] + extra[0] + (int)self[1];
}
