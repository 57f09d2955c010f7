/* The hex prefix 0x has no digit after it, on a line indented by a tab, one character that spans
   several columns. */
int f() {
	return 0x;
}
