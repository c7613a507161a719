"""Reports, one line per file, the first element that an HTML fragment
leaves unbalanced, or "ok" when every opened element is closed in order; void elements
never need closing. Bytes are read as Shift_JIS."""
import sys
from html.parser import HTMLParser

VOID = {"br", "img", "input", "meta", "hr", "link", "area", "base", "col", "param", "embed", "source", "wbr"}


class Balance(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.problem = None

    def handle_starttag(self, tag, attrs):
        if tag in VOID:
            return
        if tag == "option" and self.stack and self.stack[-1] == "option":
            self.stack.pop()  # an OPTION ends at the next one
        if tag == "option" and self.stack and self.stack[-1] != "select" and self.problem is None:
            self.problem = "option outside select at %s" % (self.getpos(),)
        self.stack.append(tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if tag == "select" and self.stack and self.stack[-1] == "option":
            self.stack.pop()
        if not self.stack or self.stack[-1] != tag:
            if self.problem is None:
                self.problem = "unexpected </%s> at %s, open: %s" % (tag, self.getpos(), self.stack)
            return
        self.stack.pop()


def problem_of(path):
    with open(path, "rb") as f:
        text = f.read().decode("shift_jis", errors="strict")
    checker = Balance()
    checker.feed(text)
    checker.close()
    if checker.problem:
        return checker.problem
    if checker.stack:
        return "left open: %s" % checker.stack
    return "ok"


def main():
    # One line per file named, in order.
    for path in sys.argv[1:]:
        print(problem_of(path))


if __name__ == "__main__":
    main()
