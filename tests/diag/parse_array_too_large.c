// args: -t x64
struct Row { long cells[1024]; };
struct Row table[1 << 20];
