/* The replacement is two numbers, so the initializer of n becomes 10 20, an error that appears
   only where LIMIT is used. */
#define LIMIT 10 20

int main() {
    int n = LIMIT;
    return n;
}
