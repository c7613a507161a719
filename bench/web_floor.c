/* The floor of a CGI request: a program that prints a fixed page, served by the
   same lighttpd as the converter, so the benchmark can tell the server's and the
   process start's share from the converter's own work. */
#include <stdio.h>

int main(void) {
  fputs("Content-Type: text/html\r\n\r\n"
        "<!DOCTYPE html>\r\n<HTML><HEAD><META http-equiv=\"Content-Type\" "
        "content=\"text/html; charset=Shift_JIS\"><TITLE>floor</TITLE></HEAD>\r\n"
        "<BODY><P>fixed page</P></BODY></HTML>\r\n",
        stdout);
  return 0;
}
