"""Feeds markup through the rich-text editor's helper program and has
html5lib, as a browser would, read every output: any script element, event
attribute, javascript:/vbscript:/data: address, style, embedded document or
foreign content fails the test (html_browser_view.active_in).

  html_sanitise_check.py HELPER SEED_DIR

The inputs are the seed files, fixed-seed mutations of them and texts made
of hostile pieces; the same inputs on every run.
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from html_browser_view import active_in, decode  # noqa: E402

PIECES = [
    '<', '>', '/', '=', '"', "'", '`', ' ', '\f', '\t', '\n', '\r', '\0', '&', ';', '#',
    '<script>', '</script>', '<SCRIPT SRC=x>', '<style>', '</style>', '<svg>', '<math>', '<iframe>',
    '<img src=x ', 'onerror=', 'ONLOAD=', 'onmouseover', ' on', 'style=', 'STYLE="', 'expression(',
    'url(javascript:x)', 'background:url(', 'javascript:', 'JaVaScRiPt:', 'java\tscript:', 'java&#x09;script:',
    '&#106;avascript:', '&#x6A;', 'vbscript:', 'data:text/html,', ' href=', ' src=', ' srcdoc=', ' formaction=',
    '<a ', '<A HREF="', '</a>', '<div>', '</div>', '<DIV align=center>', '<font color=', '<FONT SIZE="3">',
    '</font>', '<b>', '</B>', '<i>', '<u>', '<br>', '<p>', '<table><tr><td>', '<!--', '-->', '--!>', '<!',
    '<?', '</', '<![CDATA[', ']]>', '<!DOCTYPE x>', '<textarea>', '</textarea>', '<title>', '<xmp>',
    '<noscript>', '<plaintext>', '<template>', '<object data=', '<embed src=', '<base href=', '<meta ',
    '<form action=', '<button ', 'x', 'B', '$text$', '\x81', '\x82\xa0', '\x83"', '\xe0', '\x9f<', '\x81\x5c',
]


def generated(rng, count):
    out = []
    for _ in range(count):
        n = rng.randint(1, 24)
        out.append(''.join(rng.choice(PIECES) for _ in range(n)).encode('latin-1'))
    return out


def mutated(rng, seed, count):
    """Pieces inserted into, and spans cut out of, a seed."""
    out = []
    for _ in range(count):
        data = bytearray(seed)
        for _ in range(rng.randint(1, 4)):
            at = rng.randint(0, len(data))
            if data and rng.random() < 0.3:
                end = min(len(data), at + rng.randint(1, 8))
                del data[at:end]
            else:
                data[at:at] = rng.choice(PIECES).encode('latin-1')
        out.append(bytes(data))
    return out


def inputs(seed_dir):
    rng = random.Random(20261217)
    seeds = []
    for name in sorted(os.listdir(seed_dir)):
        with open(os.path.join(seed_dir, name), 'rb') as f:
            seeds.append(f.read())
    texts = list(seeds)
    for seed in seeds:
        texts += mutated(rng, seed, 8)
    texts += generated(rng, 400)
    return texts


def main():
    helper, seed_dir = sys.argv[1], sys.argv[2]
    texts = inputs(seed_dir)
    with tempfile.TemporaryDirectory(prefix='tlv_sanitise_') as tmp:
        in_dir = os.path.join(tmp, 'in')
        out_dir = os.path.join(tmp, 'out')
        os.mkdir(in_dir)
        os.mkdir(out_dir)
        paths = []
        for k, text in enumerate(texts):
            path = os.path.join(in_dir, str(k))
            with open(path, 'wb') as f:
                f.write(text)
            paths.append(path)
        rc = subprocess.call([helper, out_dir] + paths)
        if rc != 0:
            sys.exit('helper exited %d' % rc)
        failures = []
        outputs = sorted(os.listdir(out_dir))
        for name in outputs:
            with open(os.path.join(out_dir, name), 'rb') as f:
                html = f.read()
            verdict = active_in(decode(html))
            if verdict != 'ok':
                k = int(name.split('.')[0])
                failures.append('%s: %s\n  input  %r\n  output %r' % (name, verdict, texts[k], html))
    if len(outputs) < len(texts) * 4:
        sys.exit('only %d outputs for %d inputs' % (len(outputs), len(texts)))
    for f in failures:
        print(f)
    if failures:
        sys.exit('%d outputs hold script-capable markup' % len(failures))
    print('%d inputs, %d outputs: nothing that runs' % (len(texts), len(outputs)))


if __name__ == '__main__':
    main()
