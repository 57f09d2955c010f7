// args: --no-libc -t x64
// Negative numbers in lists of plain numbers, each made as unary minus
// makes it and stored as its element's assignment stores it: int elements
// with a space after the minus, -0 and -2147483648 (a long negated, then
// truncated); long elements down to -9223372036854775808; char elements
// truncated; a row of a nested array; an array sized by its list.
int main() {
    int i[4] = {-5, - 7, -0, -2147483648};
    long l[2] = {-9223372036854775808, -4294967296,};
    char c[2] = {-1, -200};
    int rows[2][2] = {{1}, {-2, 3}};
    char sized[] = {-'a', 6};
    return i[0] + (int)l[1] + c[1] + rows[1][0] + sized[0];
}
