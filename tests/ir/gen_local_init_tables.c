// args: --no-libc -t x64
// Local arrays of integers given as lists of plain numbers, each number
// stored as its element's assignment stores it: a long on the 8-byte
// target, enums (through a cast), chars from a character constant and a
// number, with the last comma, and rows of a nested array, one of them empty.
enum color { RED, GREEN };
int main() {
    long l[2] = {0x100000002, 3};
    enum color e[2] = {1, 0};
    char c[3] = {'a', 2,};
    int rows[2][2] = {{}, {7}};
    return (int)l[0] + e[0] + c[0] + rows[1][0];
}
