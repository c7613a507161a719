"""What a browser makes of HTML, by html5lib (Debian's python3-html5lib), for
the rich-text tests. The bytes are Shift_JIS, decoded as a browser decodes
them (a lead byte whose second byte is no trail byte leaves that byte to be
read on its own).

  html_browser_view.py active FILE...
      Parses each file as a page body and prints, per file, "== ok" or
      "== <what>" for the first element, attribute or address that can run
      script: script, style, embedded documents, foreign content, event and
      style attributes, javascript:, vbscript: and data: addresses.

  html_browser_view.py tokens INPUT OURS ...
      Pairs of files: an HTML text and the tokens the C++ tokenizer read
      from it, one per line: "S hexname", "A hexname hexvalue|- 0|1" (1: the
      value holds a character reference and is not compared), "E hexname",
      "C" (a comment, doctype or bogus comment). Prints per pair "== ok" or
      "== <first difference>" against html5lib's tokenizer, switched into raw
      text after the start tags that switch a browser's.
"""
import re
import sys

sys.path.insert(0, '/usr/lib/python3/dist-packages')
import html5lib  # noqa: E402
from html5lib import _tokenizer  # noqa: E402
from html5lib.constants import tokenTypes  # noqa: E402


def decode(data):
    """Shift_JIS bytes as the WHATWG decoder reads them."""
    out = []
    i = 0
    n = len(data)
    while i < n:
        c = data[i]
        if c < 0x80 or c == 0x80:
            out.append(chr(c))
            i += 1
        elif 0xA1 <= c <= 0xDF:
            out.append(chr(0xFF61 + c - 0xA1))
            i += 1
        elif (0x81 <= c <= 0x9F or 0xE0 <= c <= 0xFC) and i + 1 < n and (
                0x40 <= data[i + 1] <= 0x7E or 0x80 <= data[i + 1] <= 0xFC):
            try:
                out.append(bytes(data[i:i + 2]).decode('cp932'))
                i += 2
            except UnicodeDecodeError:
                out.append('\ufffd')
                i += 1 if data[i + 1] < 0x80 else 2
        else:
            out.append('\ufffd')
            i += 1
    return ''.join(out)


DANGEROUS_ELEMENTS = {
    'script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'base', 'meta', 'link',
    'form', 'input', 'button', 'template', 'noscript', 'textarea', 'title', 'xmp', 'noembed', 'noframes',
    'plaintext', 'portal', 'fencedframe', 'svg', 'math',
}
ADDRESS_ATTRIBUTES = {
    'href', 'src', 'action', 'formaction', 'background', 'lowsrc', 'dynsrc', 'data', 'poster', 'codebase',
    'cite', 'longdesc', 'usemap', 'profile', 'manifest', 'icon', 'archive', 'classid',
}
SCHEME = re.compile(r'^([a-zA-Z][a-zA-Z0-9+.\-]*):')


def address_scheme(value):
    """The scheme the URL parser finds in an attribute value, lower case."""
    value = value.strip(''.join(chr(c) for c in range(0x21)))
    value = re.sub('[\t\n\r]', '', value)
    m = SCHEME.match(value)
    return m.group(1).lower() if m else ''


def active_in(text):
    fragment = html5lib.parseFragment(text, container='div', namespaceHTMLElements=False)
    for element in fragment.iter():
        tag = element.tag
        if not isinstance(tag, str):
            continue  # a comment
        if tag.startswith('{'):
            return 'foreign element %s' % tag
        if tag.lower() in DANGEROUS_ELEMENTS:
            return '%s element' % tag
        for name, value in element.attrib.items():
            if not isinstance(name, str) or name.startswith('{'):
                return 'namespaced attribute %r' % (name,)
            lname = name.lower()
            if lname.startswith('on'):
                return '%s attribute' % name
            if lname in ('style', 'srcdoc', 'srcset', 'formaction'):
                return '%s attribute' % name
            if lname in ADDRESS_ATTRIBUTES and address_scheme(value) in ('javascript', 'vbscript', 'data'):
                return '%s address %r' % (name, value)
    return 'ok'


RAW_STATES = {
    'script': 'scriptDataState', 'style': 'rawtextState', 'xmp': 'rawtextState', 'iframe': 'rawtextState',
    'noembed': 'rawtextState', 'noframes': 'rawtextState', 'noscript': 'rawtextState',
    'textarea': 'rcdataState', 'title': 'rcdataState', 'plaintext': 'plaintextState',
}


def browser_tokens(text):
    tokenizer = _tokenizer.HTMLTokenizer(text)
    out = []
    for token in tokenizer:
        kind = token['type']
        if kind == tokenTypes['StartTag'] or kind == tokenTypes['EmptyTag']:
            out.append(('S', token['name']))
            for name, value in token['data'].items():
                out.append(('A', name, value))
            state = RAW_STATES.get(token['name'])
            if state:
                tokenizer.state = getattr(tokenizer, state)
        elif kind == tokenTypes['EndTag']:
            out.append(('E', token['name']))
        elif kind in (tokenTypes['Comment'], tokenTypes['Doctype']):
            out.append(('C',))
    return out


def name_text(hexed):
    text = decode(bytes.fromhex(hexed)).replace('\0', '\ufffd')
    return ''.join(chr(ord(c) + 32) if 'A' <= c <= 'Z' else c for c in text)


def value_text(hexed):
    text = decode(bytes.fromhex(hexed)).replace('\0', '\ufffd')
    return text.replace('\r\n', '\n').replace('\r', '\n')


def our_tokens(lines):
    out = []
    for line in lines:
        parts = line.split(' ')
        if parts[0] in ('S', 'E'):
            out.append((parts[0], name_text(parts[1]) if len(parts) > 1 else ''))
        elif parts[0] == 'A':
            value = None if parts[2] == '-' else value_text(parts[2])
            out.append(('A', name_text(parts[1]), value, parts[3] == '1'))
        elif parts[0] == 'C':
            out.append(('C',))
    return out


def first_difference(browser, ours):
    """Attributes of a start tag are compared as a set of first occurrences."""
    i = j = 0
    while i < len(browser) or j < len(ours):
        if i >= len(browser) or j >= len(ours):
            return 'token %d: browser %r, ours %r' % (i, browser[i:i + 1], ours[j:j + 1])
        b, o = browser[i], ours[j]
        if b[0] != o[0] or (b[0] in ('S', 'E') and b[1] != o[1]):
            return 'token %d: browser %r, ours %r' % (i, b, o)
        i += 1
        j += 1
        if b[0] != 'S':
            continue
        battrs = {}
        while i < len(browser) and browser[i][0] == 'A':
            battrs.setdefault(browser[i][1], browser[i][2])
            i += 1
        oattrs = {}
        while j < len(ours) and ours[j][0] == 'A':
            if ours[j][1] not in oattrs:
                oattrs[ours[j][1]] = ours[j]
            j += 1
        if set(battrs) != set(oattrs):
            return 'attributes of <%s>: browser %r, ours %r' % (b[1], sorted(battrs), sorted(oattrs))
        for name, value in battrs.items():
            o_value, has_reference = oattrs[name][2], oattrs[name][3]
            if not has_reference and (o_value or '') != value:
                return 'value of %s: browser %r, ours %r' % (name, value, o_value)
    return 'ok'


def main():
    mode, files = sys.argv[1], sys.argv[2:]
    if mode == 'active':
        for path in files:
            with open(path, 'rb') as f:
                print('== ' + active_in(decode(f.read())))
    elif mode == 'tokens':
        for k in range(0, len(files) - 1, 2):
            with open(files[k], 'rb') as f:
                text = decode(f.read())
            with open(files[k + 1], 'rb') as f:
                ours = our_tokens(f.read().decode('ascii').split('\n'))
            print('== ' + first_difference(browser_tokens(text), ours))
    else:
        sys.exit('mode: active or tokens')


if __name__ == '__main__':
    main()
