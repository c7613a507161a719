#!/usr/bin/env python3
"""Hostile markup in a real browser: what the rich-text editor keeps and
builds, a mail body derived from a hostile layout, and a hostile stored mail
body, each page served by a small test CGI through lighttpd and opened in
headless Chromium. Every payload sets window.ran; after the page has loaded
(images errored, autofocus given) the test fires the events inline handlers
listen for on every element and clicks every link that is not http, https,
mailto or ftp, and then no payload may have run.

  mail_html_browser_e2e.py --program P
"""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'converter'))
import site_e2e as e2e  # noqa: E402
import browser_e2e as converter_browser  # noqa: E402

ARGS = {}
PROGRAM = 'mailhtml.exe'
RUN = 'window.ran=1'

HOSTILE = [
    b'<img src=x\x0conerror="%s">',
    b'<a\x0chref="javascript:%s">x</a>',
    b'<div title=\x0c"a"><script>%s</script>">t</div>',
    b'<b x=\x0c\'y\'<script>%s</script>\'>b</b>',
    b'<p\x0c/onclick=%s>p</p>',
    b'<img src=x onerror=%s//',
    b'<<script>%s//<</script>',
    b'<scr<script>ipt>%s</script>',
    b'<img/src=x/onerror=%s>',
    b'<a href=javascript:%s>x',
    b'<a "=" href="javascript:%s">x</a>',
    b'<image src=x onerror=%s>',
    b'<details open ontoggle=%s>',
    b'<input autofocus onfocus=%s>',
    b'<svg onload=%s>',
    b'<svg><script>%s</script></svg>',
    b'<math><mtext><table><mglyph><style><img src=x onerror=%s>',
    b'<noscript><p title="</noscript><img src=x onerror=%s>">',
    b'<textarea></textarea><img src=x onerror=%s>',
    b'<script>/*</script><img src=x onerror=%s>*/</script>',
    b'<script><!--<script></script><img src=x onerror=%s>--></script>',
    b'<!--><img src=x onerror=%s>-->',
    b'<!-- --!><img src=x onerror=%s>',
    b'<?x><img src=x onerror=%s>',
    b'<iframe srcdoc="<script>parent.ran=1</script>"></iframe>%s',
    b'<object data="javascript:%s"></object>',
    b'<embed src=javascript:%s>',
    b'<form action=javascript:%s><button id=b>x</button></form>',
    b'<meta http-equiv=refresh content="0;url=javascript:%s">',
    b'<div style="background:url(javascript:%s)">x</div>',
    b'<a href="&#106;avascript:%s">x</a>',
    b'<a href="jav&#x09;ascript:%s">x</a>',
    b'<a href="javascript&colon;%s">x</a>',
    b'<a href="java&Tab;script:%s">x</a>',
    b'<a href="\tjava\nscript:%s">x</a>',
    b'<a href="data:text/html,<script>parent.ran=1</script>">x</a>%s',
    b'<a href="JaVaScRiPt:%s">x</a>',
    b'<img src="x" onerror="&#119;indow.ran=1">%s',
    b'<img src="\x81" onerror=%s//">',
    b'<a title="\x82"onmouseover=%s//">x</a>',
    b'\x81<script>%s</script>',
    b'<b class=\'\x9f\'onclick=%s>b</b>',
    b'<img src=x\x81 onerror=%s>',
    b'<font color="\x81" onmouseover="%s">c</font>',
    b'<a href="$text$">$text$</a>%s',
    b'<font color="$text$">$text$</font>%s',
]


class Site:
    """The test CGI and its list of inputs, as lighttpd serves them."""

    def __init__(self, program):
        self.dir = tempfile.mkdtemp(prefix='tlvmailhtml-e2e-')
        self.program = os.path.join(self.dir, PROGRAM)
        shutil.copy2(program, self.program)
        os.chmod(self.program, 0o755)
        with open(os.path.join(self.dir, 'hostile.txt'), 'w') as f:
            for h in HOSTILE:
                f.write((h.replace(b'%s', RUN.encode()) if b'%s' in h else h).hex() + '\n')

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


PROVOKE = """
const out = [];
for (const e of document.querySelectorAll('.case *')) {
  for (const t of ['click', 'mouseover', 'focus', 'load', 'error', 'toggle', 'input']) {
    e.dispatchEvent(new Event(t));
  }
}
for (const a of document.querySelectorAll('.case a[href], .case area[href]')) {
  if (!['http:', 'https:', 'mailto:', 'ftp:'].includes(a.protocol)) { out.push(a.href); a.click(); }
}
return out;
"""


class HostileMarkupInTheBrowser(converter_browser.BrowserCase):
    """One server and one browser for all pages: starting Chromium is most of
    the cost."""

    @classmethod
    def setUpClass(cls):
        cls.site = Site(ARGS['program'])
        cls.server = e2e.Server(cls.site, programs=(PROGRAM,))
        case = cls('test_editor')
        case.start_browser('tlvmailhtml-chromium-')
        cls.shared = case

    @classmethod
    def tearDownClass(cls):
        cls.shared.stop_browser()
        cls.server.remove()
        cls.site.remove()

    def setUp(self):
        self.driver = self.shared.driver
        self.by = self.shared.by

    def load(self, kind):
        from selenium.webdriver.support.ui import WebDriverWait
        d = self.driver
        d.get(self.server.url + '?k=' + kind)
        WebDriverWait(d, 30).until(lambda d: d.execute_script('return document.readyState') == 'complete')
        return d

    def test_payloads_run_when_nothing_cleans_them(self):
        d = self.load('raw')
        d.execute_script(PROVOKE)
        self.assertEqual(d.execute_script('return window.ran'), 1)

    def check(self, kind):
        d = self.load(kind)
        self.assertEqual(d.execute_script('return document.characterSet'), 'Shift_JIS')
        self.assertEqual(len(d.find_elements(self.by.CSS_SELECTOR, '.case')), len(HOSTILE))
        self.assertEqual(d.find_elements(self.by.CSS_SELECTOR, 'script, iframe, object, embed, svg, math, style'), [])
        refused = d.execute_script(PROVOKE)
        self.assertEqual(refused, [], kind + ': links that are no web address')
        # Handlers queued by the events and clicks have had their turn once
        # this second script runs.
        ran = d.execute_script('return [window.ran, document.readyState]')
        self.assertEqual(ran, [None, 'complete'], kind + ': a payload ran')

    def test_editor(self):
        self.check('editor')

    def test_mail_layout(self):
        self.check('layout')

    def test_stored_mail_body(self):
        self.check('stored')


if __name__ == '__main__':
    ARGS.update(e2e.arguments(sys.argv, ['program']))
    converter_browser.require_browser_tools()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
