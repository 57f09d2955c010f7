/* The identifier starts with plain ASCII letters and ends in é, which lies outside ASCII. */
int café = 1;
