#!/usr/bin/env python3
"""The converter program run as a web server runs it: CGI variables in the
environment, the form on standard input, the response on standard output.

  direct_e2e.py --program P --installation DIR --helper H
"""
import itertools
import os
import re
import signal
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import site_e2e as e2e  # noqa: E402

ARGS = {}
REDIRECT = 'Status: 302 Moved Temporarily'
TEXT_REQUEST_FAILED = 'リクエストを解析できませんでした。'
TEXT_CANNOT_OPEN = 'データファイルを開くことができませんでした。'


def form(**fields):
    return urllib.parse.urlencode(fields, encoding='cp932')


class ConverterRequests(unittest.TestCase):
    def setUp(self):
        self.site = e2e.Site(ARGS['installation'], ARGS['program'])

    def tearDown(self):
        self.site.remove()

    def get(self, query=''):
        return self.site.cgi('GET', query)

    def post(self, **fields):
        return self.site.cgi('POST', body=form(**fields))

    def assert_page(self, r, *texts):
        self.assertEqual(r.exit_status, 0, r.raw[:400])
        self.assertTrue(r.header('Content-Type', ).startswith('text/html'), r.header_lines)
        self.assertIsNone(r.header('Location'))
        self.assertTrue(e2e.decodes_as_shift_jis(r.body))
        self.assertIn('charset=Shift_JIS', r.text)
        self.assertNotRegex(r.text, r'\$[A-Za-z_]+\$', 'a template marker was left unfilled')
        for t in texts:
            self.assertIn(t, r.text)

    def assert_redirect(self, r, location):
        self.assertEqual(r.exit_status, 0)
        self.assertEqual(r.raw, ('%s\r\nLocation: %s\r\n\r\n' % (REDIRECT, location)).encode())

    def assert_warning(self, r, text):
        self.assert_page(r, e2e.TITLE_WARNING, text)
        self.assertNotIn(e2e.MENU_BUTTON, r.text)

    def test_pages_by_command(self):
        cases = [
            ('', e2e.INDEX_MARK),
            ('page=convv42index', e2e.INDEX_MARK),
            ('page=CONVV42CONVERT', e2e.INDEX_MARK),
            ('cmd=nosuchcommand', e2e.INDEX_MARK),
            ('page=convv42convert', e2e.CONVERT_MARK),
            ('page=convv42finish', e2e.FINISH_MARK),
            ('page=convv42result', e2e.TEXT_NOTHING),
        ]
        for query, text in cases:
            with self.subTest(query=query):
                self.assert_page(self.get(query), text)

    def test_convert_page_shows_not_yet_before_a_run(self):
        r = self.get('page=convv42convert')
        self.assert_page(r, '<TD align="center">未</TD>')
        # The form the browser posts back carries the command and both return addresses.
        self.assertRegex(r.text, r'(?i)name="cmd" value="convv42cmdconvert"')
        self.assertRegex(r.text, r'(?i)name="lc" value="tlvconvv42\.exe\?"')

    def test_whole_flow_converts_to_the_expected_tree(self):
        r = self.post(cmd='convv42cmdconvert', s_ok='実行', id='1', lc='tlvconvv42.exe?')
        self.assert_redirect(r, 'tlvconvv42.exe?page=convv42finish')
        self.assertEqual(e2e.tree_difference(self.site.data(), self.site.expected), [])
        self.assert_page(self.get('page=convv42finish'), e2e.FINISH_MARK)
        r = self.post(cmd='convv42cmdfinish', s_ok='OK', lc='tlvconvv42.exe?')
        self.assert_redirect(r, 'tlvconvv42.exe?page=convv42result')
        self.assert_page(self.get('page=convv42result'), e2e.TEXT_CONVERTED)
        self.assert_page(self.get('page=convv42convert'), '<TD align="center">済</TD>')
        r = self.post(cmd='convv42cmdresult', s_ok='x', lc='tlvconvv42.exe?')
        self.assert_redirect(r, 'tlvconvv42.exe?')

    def test_image_button_coordinates_count_as_ok(self):
        r = self.site.cgi('POST', body='cmd=convv42cmdconvert&s_ok.x=3&s_ok.y=4&id=1&lc=tlvconvv42.exe%3F')
        self.assert_redirect(r, 'tlvconvv42.exe?page=convv42finish')

    def test_cancel_goes_back_without_a_run(self):
        before = self.site.data()
        for cmd in ('convv42cmdconvert', 'convv42cmdfinish'):
            with self.subTest(cmd=cmd):
                r = self.post(cmd=cmd, s_ok='1', s_cancel='1', id='1', lc='tlvconvv42.exe?')
                self.assert_redirect(r, 'tlvconvv42.exe?')
        self.assertEqual(self.site.data(), before)

    def test_ok_without_a_chosen_kind_warns_without_menu_and_redirect(self):
        before = self.site.data()
        for chosen in ({'id': '0'}, {'id': '-3'}, {}):
            with self.subTest(chosen=chosen):
                r = self.post(cmd='convv42cmdconvert', s_ok='1', lc='tlvconvv42.exe?',
                              lcs='tlvconvv42.exe?page=convv42convert', **chosen)
                self.assert_warning(r, e2e.TEXT_CHOOSE)
        self.assertEqual(self.site.data(), before)

    def test_submit_without_target_shows_the_index_page(self):
        # A response is never empty: the web server would answer it with an error.
        cases = [
            {'cmd': 'convv42cmdresult'},
            {'cmd': 'convv42cmdfinish', 's_ok': '1'},
            {'cmd': 'convv42cmdfinish'},
            {'cmd': 'convv42cmdconvert', 's_cancel': '1'},
            {'cmd': 'convv42cmdindex'},
            {'cmd': 'convv42cmdresult', 'lc': 'http://elsewhere.example/'},
        ]
        for fields in cases:
            with self.subTest(fields=fields):
                self.assert_page(self.post(**fields), e2e.INDEX_MARK)

    def test_status_file_outcomes_on_the_result_page(self):
        status = os.path.join(self.site.dir, 'data', 'cvv41status')
        cases = [
            ('object 1\r\nstatus=1\r\npid=0\r\nend\r\n', [e2e.TEXT_CONVERTED]),
            ('object 3\r\nstatus=-110\r\npid=0\r\nmsg=ユーザーID[12]\r\nend\r\n',
             ['・データファイル、またはデータが見つかりません。 ユーザーID[12] (ユーザー情報)']),
            ('object 2\r\nstatus=-100003\r\npid=0\r\nend\r\n',
             ['・' + e2e.TEXT_CHOOSE + ' (週間休日設定)']),
            ('object 1\r\nstatus=0\r\npid=0\r\nend\r\n', [e2e.TEXT_NOTHING]),
            ('object 3\r\nstatus=-110\r\npid=0\r\nmsg=<b>x</b>\r\nend\r\n', ['&#60;b&#62;x']),
        ]
        for content, texts in cases:
            with self.subTest(content=content):
                with open(status, 'wb') as f:
                    f.write(content.encode('cp932'))
                r = self.get('page=convv42result')
                self.assert_page(r, *texts)
                self.assertNotIn('<b>x</b>', r.text)

    def test_without_the_portal_program_every_command_fails(self):
        os.remove(os.path.join(self.site.dir, 'tlvn.exe'))
        before = self.site.data()
        for query in ('', 'page=convv42convert', 'page=convv42result', 'cmd=convv42cmdindex'):
            with self.subTest(query=query):
                r = self.get(query)
                self.assertEqual(r.exit_status, 255)
                self.assertIn(e2e.TEXT_INSTALL, r.text)
                self.assertIn(e2e.TITLE_ERROR, r.text)
        r = self.post(cmd='convv42cmdconvert', s_ok='1', id='1', lc='tlvconvv42.exe?')
        self.assertEqual(r.exit_status, 255)
        self.assertIsNone(r.header('Location'))
        self.assertEqual(self.site.data(), before)

    def test_without_the_common_catalog_the_local_file_fails(self):
        os.remove(os.path.join(self.site.dir, 'local.jp', 'com'))
        r = self.get('page=convv42convert')
        self.assertEqual(r.exit_status, 255)
        self.assertIn(e2e.TEXT_LOCAL_FILE, r.text)

    def test_while_a_run_holds_the_status_file(self):
        # A page that waited for the status file would sleep a second
        # between each of a store's ten tries, nine seconds on top of the same
        # page unheld: half of that is the room a loaded machine (or a
        # sanitizer build) gets.
        unheld = {}
        for query in ('page=convv42convert', 'page=convv42result'):
            start = time.monotonic()
            self.get(query)
            unheld[query] = time.monotonic() - start
        holder = e2e.LockHolder(ARGS['helper'], self.site)
        try:
            before = self.site.data()
            for query in ('page=convv42convert', 'page=convv42result'):
                with self.subTest(query=query):
                    start = time.monotonic()
                    r = self.get(query)
                    self.assertLess(time.monotonic() - start, unheld[query] + BLOCKED_OPEN_SLEEPS / 2)
                    self.assert_page(r, e2e.TITLE_WARNING, e2e.TEXT_RUNNING)
            r = self.post(cmd='convv42cmdconvert', s_ok='1', id='1', lc='tlvconvv42.exe?')
            self.assert_warning(r, e2e.TEXT_RUNNING)
            self.assertEqual(self.site.data(), before)
        finally:
            holder.release()


# The seconds a store's open of a held file sleeps before it gives up.
BLOCKED_OPEN_SLEEPS = 9

BOUNDARY = '----e2eBoundary'


def multipart_part(name, value=b'', file_name=None):
    head = 'Content-Disposition: form-data; name="%s"' % name
    if file_name:
        head += '; filename="%s"\r\nContent-Type: application/octet-stream' % file_name
    return ('--%s\r\n%s\r\n\r\n' % (BOUNDARY, head)).encode() + value + b'\r\n'


def multipart_env(length, **extra):
    return dict({'CONTENT_TYPE': 'multipart/form-data; boundary=' + BOUNDARY,
                 'CONTENT_LENGTH': str(length)}, **extra)


def repeated(total, chunk=b'z' * (1 << 20)):
    """total bytes in pieces of a MiB, never held whole."""
    while total > 0:
        yield chunk[:total]
        total -= len(chunk)


class HostileRequests(unittest.TestCase):
    """Requests a browser would not send, or that another site makes a browser send."""

    def setUp(self):
        self.site = e2e.Site(ARGS['installation'], ARGS['program'])
        self.tmp = os.path.join(self.site.dir, 'data', 'tmp')

    def tearDown(self):
        self.site.remove()

    def streamed(self, env, chunks, timeout, close=False):
        run = e2e.Streamed(self.site, self.site.environment('POST', extra_env=env), chunks, close)
        try:
            r, peak_kib = run.response(timeout)
        finally:
            run.stop()
        self.assertIsNotNone(r, 'no answer within %s s' % timeout)
        return r, peak_kib

    def uploads_left(self):
        return os.listdir(self.tmp) if os.path.isdir(self.tmp) else []

    def test_a_body_that_goes_on_past_its_length_is_answered_at_once(self):
        form = multipart_part('page', b'convv42convert') + ('--%s--\r\n' % BOUNDARY).encode()
        cut = multipart_part('page', b'convv42convert')  # the closing boundary never comes
        encoded = b'page=convv42convert'
        cases = [
            ('whole form, then more', multipart_env(len(form)), [form, b'x' * 4096], e2e.CONVERT_MARK),
            ('form without its end', multipart_env(len(cut)), [cut], e2e.TITLE_ERROR),
            ('url-encoded, then more',
             {'CONTENT_TYPE': 'application/x-www-form-urlencoded', 'CONTENT_LENGTH': str(len(encoded))},
             [encoded, b'&page=convv42result'], e2e.CONVERT_MARK),
        ]
        for what, env, chunks, text in cases:
            with self.subTest(what):
                # The pipe stays open: a program that read on for the body's
                # end would never answer, however long it is given.
                r, _ = self.streamed(env, chunks, timeout=60)
                self.assertIn(text, r.text)
        self.assertEqual(self.uploads_left(), [])

    def test_bodies_over_their_limits_are_refused_without_memory_or_files(self):
        size = 200 * 1000 * 1000
        upload_head = multipart_part('cmd', b'convv42convert') + multipart_part('f', file_name='big.bin')[:-2]
        field_head = multipart_part('cmd', b'convv42convert') + multipart_part('memo')[:-2]
        cases = [
            ('an upload over the configured limit', {'TLV_MAX_UPLOAD': str(100 * 1000 * 1000)}, upload_head),
            ('a plain field over its limit', {}, field_head),
        ]
        for what, limit, head in cases:
            with self.subTest(what):
                tail = ('\r\n--%s--\r\n' % BOUNDARY).encode()
                length = len(head) + size + len(tail)
                chunks = itertools.chain([head], repeated(size), [tail])
                r, peak_kib = self.streamed(multipart_env(length, **limit), chunks, timeout=60, close=True)
                self.assertEqual(r.exit_status, 255, r.raw[:300])
                self.assertIn(e2e.TITLE_ERROR, r.text)
                self.assertLess(peak_kib, 64 * 1024)
                self.assertEqual(self.uploads_left(), [])

    def started_upload(self):
        """The program with an upload half sent and the pipe kept open, once
        its temporary file is there and written to."""
        head = multipart_part('cmd', b'convv42convert') + multipart_part('f', file_name='big.bin')[:-2]
        size = 64 * 1000 * 1000
        env = multipart_env(len(head) + size + 64)
        run = e2e.Streamed(self.site, self.site.environment('POST', extra_env=env),
                           itertools.chain([head], repeated(size // 2)))
        deadline = time.monotonic() + 60
        while not any(os.path.getsize(os.path.join(self.tmp, n)) > 0 for n in self.uploads_left()):
            self.assertIsNone(run.proc.poll(), 'the program ended before its upload was written')
            self.assertLess(time.monotonic(), deadline, 'no upload appeared')
            time.sleep(0.05)
        return run

    def test_an_upload_cut_off_by_a_signal_leaves_nothing_behind(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                run = self.started_upload()
                try:
                    run.proc.send_signal(sig)
                    self.assertEqual(run.proc.wait(timeout=60), -sig)
                finally:
                    run.stop()
                if sig == signal.SIGTERM:
                    self.assertEqual(self.uploads_left(), [])  # the handler took it along
                else:
                    self.assertEqual(len(self.uploads_left()), 1)
                    # The next request's start-up finds it unheld.
                    self.assertIn(e2e.INDEX_MARK, self.site.cgi('GET').text)
                    self.assertEqual(self.uploads_left(), [])

    def test_a_live_upload_is_left_to_its_request(self):
        run = self.started_upload()
        try:
            self.assertIn(e2e.INDEX_MARK, self.site.cgi('GET').text)
            self.assertEqual(len(self.uploads_left()), 1)
        finally:
            run.stop()

    def test_many_tiny_fields_or_files_are_refused_within_the_memory_bound(self):
        def parts(part, count, end=('--%s--\r\n' % BOUNDARY).encode()):
            """The body's length and its pieces, never held whole: the test's
            own memory would count in the program's peak (fork before exec)."""
            def pieces():
                for _ in range(count // 1000):
                    yield part * 1000
                yield end
            return len(part) * (count // 1000) * 1000 + len(end), pieces
        urlencoded = {'CONTENT_TYPE': 'application/x-www-form-urlencoded'}
        cases = [
            ('20,000 multipart fields', multipart_env, parts(multipart_part('a'), 20000)),
            ('120,000 file parts', multipart_env, parts(multipart_part('f', b'x', file_name='a.txt'), 120000)),
            ('20,000 url-encoded fields', lambda n: dict(urlencoded, CONTENT_LENGTH=str(n)),
             parts(b'a&', 20000, b'a')),
            # 4,000,000 fields within the 8 MB bound.
            ('4,000,000 url-encoded fields', lambda n: dict(urlencoded, CONTENT_LENGTH=str(n)),
             parts(b'a&', 4000000, b'a')),
        ]
        for what, env_of, (length, pieces) in cases:
            with self.subTest(what):
                r, peak_kib = self.streamed(env_of(length), pieces(), timeout=60, close=True)
                self.assertEqual(r.exit_status, 255, r.raw[:300])
                self.assertIn(TEXT_REQUEST_FAILED, r.text)
                self.assertLess(peak_kib, 64 * 1024)
                self.assertEqual(self.uploads_left(), [])
        # The server's configuration may take more.
        length, pieces = parts(multipart_part('a'), 20000)
        r, _ = self.streamed(dict(multipart_env(length), TLV_MAX_FIELDS='20001'), pieces(), timeout=60, close=True)
        self.assertEqual(r.exit_status, 0, r.raw[:300])
        self.assertIn(e2e.INDEX_MARK, r.text)

    def test_percent_without_two_hex_digits_stays_as_written(self):
        # "%G=" read as two hexadecimal digits would be a CR, "%zz" an "S".
        cases = [
            ('cmd=convv42cmdresult&lc=tlvconvv42.exe?a=%G=%G:', 'tlvconvv42.exe?a=%G=%G:'),
            ('cmd=convv42cmdresult&lc=tlvconvv42.exe%3Fb%3D%zz%41', 'tlvconvv42.exe?b=%zzA'),
        ]
        for body, location in cases:
            with self.subTest(body=body):
                r = self.site.cgi('POST', body=body)
                self.assertEqual(r.raw.count(b'\r'), r.raw.count(b'\r\n'))
                self.assertEqual(r.header('Location'), location)
        r = self.site.cgi('GET', 'page=convv42convert&x=%G=%0')
        self.assert_no_lone_cr(r)

    def assert_no_lone_cr(self, r):
        self.assertEqual(r.raw.count(b'\r'), r.raw.count(b'\r\n'))

    def post(self, **fields):
        return self.site.cgi('POST', body=form(**fields))

    def test_convert_from_another_site_is_refused_and_changes_nothing(self):
        before = self.site.data()
        body = form(cmd='convv42cmdconvert', s_ok='1', id='1', lc='tlvconvv42.exe?')
        for sent in ({'HTTP_ORIGIN': 'http://evil.example'},
                     {'HTTP_REFERER': 'http://evil.example/page.html'},
                     {'HTTP_ORIGIN': 'null'}):
            with self.subTest(sent=sent):
                r = self.site.cgi('POST', body=body, extra_env=dict({'HTTP_HOST': '127.0.0.1'}, **sent))
                self.assertEqual(r.exit_status, 255)
                self.assertIsNone(r.header('Location'))
                self.assertIn(e2e.TITLE_ERROR, r.text)
                self.assertIn(e2e.TEXT_CROSS_SITE, r.text)
        self.assertEqual(self.site.data(), before)
        # The site's own form still runs it.
        r = self.site.cgi('POST', body=body, extra_env={'HTTP_HOST': '127.0.0.1',
                                                       'HTTP_ORIGIN': 'http://127.0.0.1'})
        self.assertEqual(r.header('Location'), 'tlvconvv42.exe?page=convv42finish')

    def test_a_post_that_says_no_page_of_this_site_changes_nothing(self):
        # A second run would put the converted settings (module/setting record
        # 1, the weekly holidays) back over an administrator's later changes.
        r = self.post(cmd='convv42cmdconvert', s_ok='1', id='1', lc='tlvconvv42.exe?')
        self.assertEqual(r.header('Location'), 'tlvconvv42.exe?page=convv42finish')
        setting = os.path.join(self.site.dir, 'data', 'module', 'setting')
        with open(setting, 'ab') as f:
            f.write(b'object 9\r\nchangedby=admin\r\nend\r\n')
        before = self.site.data()
        body = form(cmd='convv42cmdconvert', s_ok='1', id='1', lc='tlvconvv42.exe?')
        cases = [
            ('neither Origin nor Referer', {'HTTP_HOST': '127.0.0.1'}, e2e.TEXT_SOURCE_UNKNOWN),
            ('an http page for an https site',
             {'HTTP_HOST': '127.0.0.1', 'HTTP_ORIGIN': 'http://127.0.0.1', 'HTTPS': 'on'}, e2e.TEXT_CROSS_SITE),
            ('DNS rebinding: host and origin the attacker\'s, without Origin',
             {'HTTP_HOST': 'evil.example'}, e2e.TEXT_SOURCE_UNKNOWN),
        ]
        for what, sent, text in cases:
            with self.subTest(what):
                r = self.site.cgi('POST', body=body, extra_env=sent, own_page=False)
                self.assertEqual(r.exit_status, 255)
                self.assertIsNone(r.header('Location'))
                self.assertIn(text, r.text)
        self.assertEqual(self.site.data(), before)

    def test_index_commands_that_save_need_the_sites_own_page(self):
        before = self.site.data()
        for query in ('cmd=convv42cmdindex&hplace=x&hmemomod.x=1&lcs=tlvconvv42.exe%3F',
                      'cmd=convv42cmdindex&s_subwindisp=1&lcs=tlvconvv42.exe%3F',
                      'cmd=convv42cmdindex&s_htagpopup=1&lcs=tlvconvv42.exe%3F'):
            with self.subTest(query=query):
                for sent in ({}, {'HTTP_REFERER': 'http://evil.example/'}):
                    r = self.site.cgi('GET', query, extra_env=dict({'HTTP_HOST': '127.0.0.1'}, **sent))
                    self.assertIsNone(r.header('Location'))
                    self.assertIn(e2e.TEXT_NOT_CHANGED, r.text)
        self.assertEqual(self.site.data(), before)

    def test_a_redirect_stays_on_the_site_under_a_server_root_prefix(self):
        # iPlanet resolves a Location against its root: the program's directory
        # goes in front, "/" for a program at the root.
        iplanet = {'SERVER_SOFTWARE': 'iPlanet-WebServer-Enterprise/6.0', 'SCRIPT_NAME': '/' + e2e.PROGRAM}
        for target in ('/evil.example/', '%5Cevil.example/', '/%5Cevil.example/'):
            with self.subTest(target=target):
                r = self.site.cgi('POST', body='cmd=convv42cmdresult&lc=' + target, extra_env=iplanet)
                location = r.header('Location')
                self.assertTrue(location is None or not re.match(r'[ \t]*[/\\][/\\]', location), location)
                self.assert_page_shown(r)
        r = self.site.cgi('POST', body='cmd=convv42cmdresult&lc=tlvconvv42.exe%3F', extra_env=iplanet)
        self.assertEqual(r.header('Location'), '/tlvconvv42.exe?')

    def assert_page_shown(self, r):
        self.assertEqual(r.exit_status, 0)
        self.assertIn(e2e.INDEX_MARK, r.text)

    def test_a_data_file_that_is_a_link_is_neither_read_nor_written(self):
        outside = os.path.join(self.site.dir, 'outside-setting')
        setting = os.path.join(self.site.dir, 'data', 'module', 'setting')
        os.rename(setting, outside)
        os.symlink(outside, setting)
        with open(outside, 'rb') as f:
            kept = f.read()
        self.post(cmd='convv42cmdconvert', s_ok='1', id='1', lc='tlvconvv42.exe?')
        with open(outside, 'rb') as f:
            self.assertEqual(f.read(), kept)
        self.assertTrue(os.path.islink(setting))
        # The run's outcome names the failed open.
        self.assert_page(self.site.cgi('GET', 'page=convv42result'), TEXT_CANNOT_OPEN + ' (初期表示メニュー設定)')

    def assert_page(self, r, *texts):
        self.assertEqual(r.exit_status, 0, r.raw[:400])
        for t in texts:
            self.assertIn(t, r.text)

    def test_convert_by_a_get_runs_nothing(self):
        before = self.site.data()
        for query in ('page=convv42cmdconvert&s_ok=1&id=1',
                      'cmd=convv42cmdconvert&s_ok=1&id=1&lcs=tlvconvv42.exe%3Fpage%3Dconvv42convert'):
            with self.subTest(query=query):
                r = self.site.cgi('GET', query)
                self.assertEqual(r.exit_status, 0)
                self.assertNotEqual(r.header('Location'), 'tlvconvv42.exe?page=convv42finish')
        self.assertEqual(self.site.data(), before)
        self.assertFalse(os.path.exists(os.path.join(self.site.dir, 'data', 'cvv41status')))


if __name__ == '__main__':
    ARGS.update(e2e.arguments(sys.argv, ['program', 'installation', 'helper']))
    unittest.main(argv=[sys.argv[0]], verbosity=2)
