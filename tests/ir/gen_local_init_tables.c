// args: --no-libc -t x64
// Local arrays of integers given as lists of plain numbers, each number
// stored as its element's assignment stores it: a long on the 8-byte
// target, enums (through a cast), chars from a character constant and a
// number, with the last comma, rows of a nested array, one of them empty,
// and an array sized by its list.
enum color { RED, GREEN };
int main() {
    long l[2] = {0x100000002, 3};
    enum color e[2] = {1, 0};
    char c[3] = {'a', 2,};
    int rows[2][2] = {{}, {7}};
    char sized[] = {5, 6,};
    return (int)l[0] + e[0] + c[0] + rows[1][0] + sized[1];
}
