#!/usr/bin/env python3
"""The converter behind lighttpd on a free loopback port, driven with curl as a
browser would: cookies kept, redirects followed, forms posted.

  web_e2e.py --program P --installation DIR --helper H
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import site_e2e as e2e  # noqa: E402

ARGS = {}


def hidden_fields(html):
    """The form's named INPUT fields with their values, in page order."""
    fields = []
    for tag in re.findall(r'<INPUT\b[^>]*>', html, re.I):
        name = re.search(r'\bname="([^"]*)"', tag, re.I)
        if not name:
            continue
        value = re.search(r'\bvalue="([^"]*)"', tag, re.I)
        kind = re.search(r'\btype="([^"]*)"', tag, re.I)
        fields.append((name.group(1), value.group(1) if value else '',
                       kind.group(1).lower() if kind else 'text'))
    return fields


class Browser:
    """curl with a cookie jar; every response body is kept for the charset check."""

    def __init__(self, server):
        self.server = server
        self.dir = tempfile.mkdtemp(prefix='tlvconv-curl-')
        self.jar = os.path.join(self.dir, 'cookies')
        self.bodies = []

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def request(self, url, data=None, follow=True, headers=()):
        head = os.path.join(self.dir, 'head')
        cmd = ['curl', '-sS', '--max-time', '60', '-b', self.jar, '-c', self.jar,
               '-D', head, '-o', '-', '-w', '\n%{http_code} %{url_effective}']
        for h in headers:
            cmd += ['-H', h]
        if follow:
            cmd.append('-L')
        told = any(h.lower().startswith(('origin:', 'referer:')) for h in headers)
        if data is not None and not told:
            # A browser posting a form of the site's page says so.
            cmd += ['-H', 'Origin: ' + re.match(r'https?://[^/]+', url).group(0)]
        if data is not None:
            cmd += ['--data-binary', data.encode('cp932') if isinstance(data, str) else data,
                    '-H', 'Content-Type: application/x-www-form-urlencoded']
        r = subprocess.run(cmd + [url], stdout=subprocess.PIPE, check=True)
        body, _, trailer = r.stdout.rpartition(b'\n')
        code, _, effective = trailer.decode().partition(' ')
        self.bodies.append(body)
        with open(head, 'rb') as f:
            return int(code), effective, body, f.read().decode('latin-1')

    def submit(self, html, button, headers=(), **values):
        """Posts the page's form as a browser does when the named button is pressed."""
        fields = []
        for name, value, kind in hidden_fields(html):
            if kind == 'submit' and name != button:
                continue
            if kind == 'checkbox' and name not in values:
                continue
            fields.append((name, values.get(name, value)))
        data = urllib.parse.urlencode(fields, encoding='cp932')
        return self.request(self.server.url, data, headers=headers)


class ThroughTheWebServer(unittest.TestCase):
    def setUp(self):
        self.site = e2e.Site(ARGS['installation'], ARGS['program'])
        self.server = e2e.Server(self.site)
        self.browser = Browser(self.server)

    def tearDown(self):
        self.browser.remove()
        self.server.remove()
        self.site.remove()

    def assert_page(self, code, body, text):
        self.assertEqual(code, 200, self.server.error_log())
        self.assertIn(text, body.decode('cp932', errors='replace'))

    def test_the_whole_flow_with_forms_and_cookies(self):
        b = self.browser
        code, _, body, head = b.request(self.server.url)
        self.assert_page(code, body, e2e.INDEX_MARK)
        self.assertRegex(head, r'(?i)content-type: text/html')
        code, _, body, _ = b.request(self.server.url + '?page=convv42convert')
        self.assert_page(code, body, e2e.CONVERT_MARK)
        self.assertIn('未', body.decode('cp932'))
        code, url, body, _ = b.submit(body.decode('cp932'), 's_ok', id='1')
        self.assert_page(code, body, e2e.FINISH_MARK)
        self.assertTrue(url.endswith('page=convv42finish'), url)
        self.assertEqual(e2e.tree_difference(self.site.data(), self.site.expected), [])
        code, url, body, _ = b.submit(body.decode('cp932'), 's_ok')
        self.assert_page(code, body, e2e.TEXT_CONVERTED)
        self.assertTrue(url.endswith('page=convv42result'), url)
        code, _, body, _ = b.submit(body.decode('cp932'), 's_ok')
        self.assert_page(code, body, e2e.INDEX_MARK)
        for i, page in enumerate(b.bodies):
            self.assertTrue(e2e.decodes_as_shift_jis(page), 'response %d is not Shift_JIS' % i)

    def test_the_redirect_is_a_plain_302(self):
        code, _, _, head = self.browser.request(
            self.server.url, 'cmd=convv42cmdconvert&s_ok=1&id=1&lc=tlvconvv42.exe%3F', follow=False)
        self.assertEqual(code, 302)
        self.assertIn('Location: tlvconvv42.exe?page=convv42finish\r\n', head)

    def test_a_convert_from_another_site_or_by_a_get_runs_nothing(self):
        before = self.site.data()
        data = 'cmd=convv42cmdconvert&s_ok=1&id=1&lc=tlvconvv42.exe%3F'
        for origin in ('Origin: http://evil.example', 'Referer: http://evil.example/x.html'):
            with self.subTest(origin=origin):
                code, _, body, head = self.browser.request(self.server.url, data, follow=False,
                                                           headers=[origin])
                self.assertEqual(code, 200, head)
                self.assertIn(e2e.TEXT_CROSS_SITE, body.decode('cp932'))
        # What an image tag on another page would make the browser ask for.
        code, _, body, head = self.browser.request(self.server.url + '?page=convv42cmdconvert&s_ok=1&id=1',
                                                   follow=False)
        self.assertNotIn('page=convv42finish', head)
        self.assertEqual(self.site.data(), before)
        # The site's own page may post it.
        own = 'Origin: http://127.0.0.1:%d' % self.server.port
        code, _, _, head = self.browser.request(self.server.url, data, follow=False, headers=[own])
        self.assertEqual(code, 302, head)
        self.assertIn('Location: tlvconvv42.exe?page=convv42finish\r\n', head)

    def test_a_post_without_origin_or_referer_converts_nothing(self):
        before = self.site.data()
        # "Referer:" without a value: curl sends neither header.
        code, _, body, head = self.browser.request(
            self.server.url, 'cmd=convv42cmdconvert&s_ok=1&id=1&lc=tlvconvv42.exe%3F', follow=False,
            headers=['Referer:'])
        self.assertEqual(code, 200, head)
        self.assertIn(e2e.TEXT_SOURCE_UNKNOWN, body.decode('cp932'))
        self.assertEqual(self.site.data(), before)

    def test_another_machine_gets_the_servers_refusal(self):
        # 127.0.0.2 stands for another machine: the demo admits 127.0.0.1 alone.
        r = subprocess.run(['curl', '-sS', '--max-time', '60', '--interface', '127.0.0.2', '-o', '/dev/null',
                            '-w', '%{http_code}', self.server.url], stdout=subprocess.PIPE, check=True)
        self.assertEqual(r.stdout, b'403')
        code, _, body, _ = self.browser.request(self.server.url)
        self.assert_page(code, body, e2e.INDEX_MARK)

    def test_only_the_program_is_served(self):
        for path in ('data/app', 'data/user/index', 'local.jp/com', 'page/cv42xindex.html',
                     'tlvn.exe', 'data/', 'tlvconvv42.exe/../data/app', '%64ata/app'):
            with self.subTest(path=path):
                code, _, body, _ = self.browser.request(self.server.base + path, follow=False)
                self.assertIn(code, (403, 404), path)
                self.assertNotIn(b'object 1', body)

    def test_a_run_in_progress_is_shown_at_once(self):
        holder = e2e.LockHolder(ARGS['helper'], self.site)
        try:
            for query in ('page=convv42convert', 'page=convv42result'):
                with self.subTest(query=query):
                    code, _, body, _ = self.browser.request(self.server.url + '?' + query)
                    self.assert_page(code, body, e2e.TEXT_RUNNING)
                    self.assertIn(e2e.TITLE_WARNING, body.decode('cp932'))
        finally:
            holder.release()


if __name__ == '__main__':
    ARGS.update(e2e.arguments(sys.argv, ['program', 'installation', 'helper']))
    e2e.require(e2e.find_lighttpd(), 'lighttpd')
    e2e.require(shutil.which('curl'), 'curl')
    unittest.main(argv=[sys.argv[0]], verbosity=2)
