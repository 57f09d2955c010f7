// args: --no-libc
// Char arrays given as strings, each byte stored as its element's
// assignment stores it, then the untouched tail: adjacent literals joined
// and sizing the array, a string cut to its array (no terminator stored),
// an empty one, a row of a nested array and a struct's member.
struct named {
    char name[3];
    int n;
};
int main() {
    char s[] = "a" "bc";
    char cut[2] = "xyz";
    char empty[2] = "";
    char rows[2][3] = {"p", "qr"};
    struct named one = {"hi", 4};
    return s[1] + cut[0] + empty[0] + rows[1][1] + one.name[1];
}
