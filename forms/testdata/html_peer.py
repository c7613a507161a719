"""Reads HTML fragments (Shift_JIS files) with Python's html.parser and
reports, per file: "== ok" or "== <problem>" when an opened element is not
closed in order (void elements and OPTION, which closes at the next OPTION or
at </SELECT>, aside), then one line per start tag ("E tag"), per attribute
("A name hex", "-" for an attribute without value) and per text run
("T hex"). Texts and values are unescaped by the parser (html.unescape) and
written as hex of their Shift_JIS bytes."""
import sys
from html.parser import HTMLParser

VOID = {"br", "img", "input", "meta", "hr", "link", "area", "base", "col", "param", "embed", "source", "wbr"}


def hexed(text):
    # "&nbsp;" has no Shift_JIS form; it only ever separates parts.
    return text.replace("\xa0", " ").encode("cp932").hex()


class Peer(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.problem = None
        self.lines = []

    def handle_starttag(self, tag, attrs):
        self.lines.append("E " + tag)
        for name, value in attrs:
            self.lines.append("A %s %s" % (name, "-" if value is None else hexed(value)))
        if tag in VOID:
            return
        if tag == "option" and self.stack and self.stack[-1] == "option":
            self.stack.pop()
        self.stack.append(tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if tag == "select" and self.stack and self.stack[-1] == "option":
            self.stack.pop()
        if not self.stack or self.stack[-1] != tag:
            if self.problem is None:
                self.problem = "unexpected </%s>, open: %s" % (tag, self.stack)
            return
        self.stack.pop()

    def handle_data(self, data):
        self.lines.append("T " + hexed(data))


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            text = f.read().decode("cp932", errors="strict")
        peer = Peer()
        peer.feed(text)
        peer.close()
        if peer.stack and peer.stack[-1] == "option":
            peer.stack.pop()
        problem = peer.problem or ("left open: %s" % peer.stack if peer.stack else "ok")
        print("== " + problem)
        for line in peer.lines:
            print(line)


if __name__ == "__main__":
    main()
