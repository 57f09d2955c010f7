/* A floating constant, 1.5, appears as the return value of an int function. */
int f() {
    return 1.5;
}
