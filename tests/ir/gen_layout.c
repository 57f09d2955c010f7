// args: --no-libc
// Data in list order (newest first), zero-filled data from the next 16-byte
// boundary, a function kept only because data holds its address, a function
// never reached, and the frame of a function with locals and two switches.
int count = 3;
char tag[5] = "abcd";
int zeroed;
int kept(int x) { return x + 1; }
int (*hook)(int) = kept;
int dropped(void) { return kept(2); }
int main() {
    int a = count;
    char b = tag[1];
    switch (a) {
    case 3:
        a = 4;
        break;
    default:
        a = 5;
    }
    switch (b) {
    }
    return a + b + zeroed;
}
