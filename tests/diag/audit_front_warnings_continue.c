// args: --no-libc
// Two warnings in one run: each is printed with its excerpt, compilation
// goes on past both, and the exit status stays 0.
int table[2] = {1, 2, 3};
int main() {
	return;
}
