#!/usr/bin/env python3
"""The converter under the servers administrators run, driven with curl: Apache
with mod_cgid and nginx with fcgiwrap (stock fastcgi_params and fastcgi.conf,
and behind a proxy that passes "Host $host"), each on free loopback ports with
the configuration the README gives (scripts/web/). Also the program as an
account that may not write the data, and the modes of the files a run creates.

  server_e2e.py --program P --installation DIR --source REPO
"""
import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import site_e2e as e2e  # noqa: E402
import web_e2e  # noqa: E402

ARGS = {}
TEXT_CANNOT_OPEN = 'データファイルを開くことができませんでした。'
TEXT_DATA_BUSY = 'データファイルは他の処理で使用中です。'
TEXT_REQUEST_FAILED = 'リクエストを解析できませんでした。'
# What the configurations in scripts/web/ name, replaced for each test.
SITE_PLACEHOLDER = '/srv/tolvane'
SOCKET_PLACEHOLDER = '/run/fcgiwrap.socket'
PORT_PLACEHOLDER = 'listen 8042;'
APACHE_MODULES = '/usr/lib/apache2/modules'
CONVERT = 'cmd=convv42cmdconvert&s_ok=1&id=1&lc=tlvconvv42.exe%3F'


def server_account():
    """The account the servers drop to when started as root; None otherwise
    (a server started by an ordinary account runs as that account)."""
    if os.geteuid() != 0:
        return None
    for name in ('www-data', 'nobody'):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            continue
    return None


def give_to(account, *paths):
    """Hands the trees to the account, as the README tells the administrator."""
    if account is None:
        return
    for top in paths:
        for d, dirs, files in os.walk(top):
            for name in [d] + [os.path.join(d, f) for f in files]:
                os.lchown(name, account.pw_uid, account.pw_gid)


def as_account(account, argv):
    if account is None:
        return argv
    return ['setpriv', '--reuid=%d' % account.pw_uid, '--regid=%d' % account.pw_gid,
            '--init-groups'] + argv


def find(name):
    return shutil.which(name) or next(
        (p for p in ('/usr/sbin/' + name, '/usr/local/sbin/' + name) if os.path.exists(p)), None)


def wait_listening(port, proc, seconds=20):
    import socket
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection(('127.0.0.1', port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def wait_for_path(path, proc, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        if proc.poll() is not None:
            return False
        time.sleep(0.05)
    return False


def stop(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def read_log(path):
    try:
        with open(path, errors='replace') as f:
            return f.read()
    except OSError:
        return ''


def shipped_conf(name):
    with open(os.path.join(ARGS['source'], 'scripts', 'web', name)) as f:
        return f.read()


class ForegroundServer:
    """A server started in the foreground with its files in self.dir."""
    proc = None
    helpers = ()

    def error_log(self):
        return read_log(os.path.join(self.dir, 'error.log'))

    def remove(self):
        stop(self.proc)
        if self.proc and self.proc.stderr:
            self.proc.stderr.close()
        for helper in self.helpers:
            stop(helper)
        shutil.rmtree(self.dir, ignore_errors=True)


class Apache(ForegroundServer):
    """apache2 in the foreground with mod_cgid; the site's part is the README's."""

    def __init__(self, site, account):
        self.dir = tempfile.mkdtemp(prefix='tlvconv-apache-')
        os.chmod(self.dir, 0o755)
        os.mkdir(os.path.join(self.dir, 'empty'))
        snippet = os.path.join(self.dir, 'tlvconv.conf')
        with open(snippet, 'w') as f:
            f.write(shipped_conf('apache-tlvconv.conf').replace(SITE_PLACEHOLDER, site.dir))
        self.proc = None
        for _ in range(5):
            self.port = e2e.free_port()
            conf = os.path.join(self.dir, 'apache2.conf')
            with open(conf, 'w') as f:
                f.write(self._conf(snippet, account))
            # A session of its own: Apache's prefork ends by signalling its whole group.
            self.proc = subprocess.Popen([find('apache2'), '-d', self.dir, '-f', conf, '-DFOREGROUND'],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         start_new_session=True)
            if wait_listening(self.port, self.proc):
                break
            stop(self.proc)
        else:
            raise RuntimeError('apache2 did not start: ' + self.error_log())
        self.base = 'http://127.0.0.1:%d/' % self.port
        self.url = self.base + 'tolvane/' + e2e.PROGRAM

    def _conf(self, snippet, account):
        d = self.dir
        lines = [
            'ServerRoot "%s"' % d,
            'ServerName 127.0.0.1',
            'Listen 127.0.0.1:%d' % self.port,
            'PidFile "%s/apache2.pid"' % d,
            'DefaultRuntimeDir "%s"' % d,
            'Mutex file:%s default' % d,
            'ErrorLog "%s/error.log"' % d,
            'LogLevel info',
            'Timeout 60',
        ]
        for module in ('mpm_event', 'authz_core', 'authz_host', 'alias', 'cgid'):
            lines.append('LoadModule %s_module %s/mod_%s.so' % (module, APACHE_MODULES, module))
        if account is not None:
            lines += ['User %s' % account.pw_name, 'Group #%d' % account.pw_gid]
        lines += [
            'ScriptSock "%s/cgid.sock"' % d,
            'DocumentRoot "%s/empty"' % d,
            # As Debian's apache2.conf has it: nothing of the file system is served...
            '<Directory />', '    AllowOverride None', '    Require all denied', '</Directory>',
            # ...and a charset some sites set for all their pages.
            'AddDefaultCharset UTF-8',
            'Include "%s"' % snippet,
            '',
        ]
        return '\n'.join(lines)


class Nginx(ForegroundServer):
    """nginx in the foreground and fcgiwrap on a socket, the site's server block the
    README's; a second server block is a proxy in front of it passing "Host $host"."""

    def __init__(self, site, account, stock_params):
        self.dir = tempfile.mkdtemp(prefix='tlvconv-nginx-')
        os.chmod(self.dir, 0o755)
        for name in ('fastcgi.conf', 'fastcgi_params'):
            shutil.copy(os.path.join('/etc/nginx', name), self.dir)
        run = os.path.join(self.dir, 'run')
        os.mkdir(run)
        give_to(account, run)
        self.socket = os.path.join(run, 'fcgiwrap.socket')
        self.fcgiwrap = subprocess.Popen(as_account(account, [find('fcgiwrap'), '-s', 'unix:' + self.socket]),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.helpers = (self.fcgiwrap,)
        if not wait_for_path(self.socket, self.fcgiwrap):
            stop(self.fcgiwrap)
            raise RuntimeError('fcgiwrap did not start')
        server = shipped_conf('nginx-tlvconv.conf').replace(SITE_PLACEHOLDER, site.dir)
        server = server.replace(SOCKET_PLACEHOLDER, self.socket)
        if stock_params:
            # What Debian's own examples include: HTTP_HOST is "$host", without the port.
            server = server.replace(
                'include fastcgi.conf;',
                'include fastcgi_params;\n'
                '        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;')
        self.proc = None
        for _ in range(5):
            self.port, self.proxy_port = e2e.free_port(), e2e.free_port()
            if self.port == self.proxy_port:
                continue
            conf = os.path.join(self.dir, 'nginx.conf')
            with open(conf, 'w') as f:
                f.write(self._conf(server.replace(PORT_PLACEHOLDER, 'listen 127.0.0.1:%d;' % self.port),
                                   account))
            self.proc = subprocess.Popen([find('nginx'), '-p', self.dir, '-c', conf],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if wait_listening(self.port, self.proc) and wait_listening(self.proxy_port, self.proc):
                break
            stop(self.proc)
        else:
            stop(self.fcgiwrap)
            raise RuntimeError('nginx did not start: ' + self.error_log())
        self.base = 'http://127.0.0.1:%d/' % self.port
        self.url = self.base + e2e.PROGRAM
        self.proxy_url = 'http://127.0.0.1:%d/%s' % (self.proxy_port, e2e.PROGRAM)

    def _conf(self, server, account):
        d = self.dir
        lines = ['daemon off;', 'worker_processes 1;', 'pid %s/nginx.pid;' % d,
                 'error_log %s/error.log info;' % d]
        if account is not None:
            lines.append('user %s;' % account.pw_name)
        lines += ['events { worker_connections 64; }', 'http {', '    access_log off;']
        for kind in ('client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'):
            lines.append('    %s_temp_path %s/%s_temp;' % (kind, d, kind))
        lines += [server,
                  '    server {',
                  '        listen 127.0.0.1:%d;' % self.proxy_port,
                  '        client_max_body_size 16m;',
                  '        location / {',
                  '            proxy_pass http://127.0.0.1:%d;' % self.port,
                  '            proxy_set_header Host $host;',
                  '        }',
                  '    }',
                  '}', '']
        return '\n'.join(lines)


class ServedFlow:
    """What every server set-up must give: the flow converts, another site's POST
    converts nothing, only the program is served, a body over the limit gets the
    error page."""

    def make_server(self, site, account):
        raise NotImplementedError

    def setUp(self):
        self.site = e2e.Site(ARGS['installation'], ARGS['program'])
        self.account = server_account()
        give_to(self.account, self.site.dir)
        os.chmod(self.site.dir, 0o755)
        self.server = self.make_server(self.site, self.account)
        self.browser = web_e2e.Browser(self.server)

    def tearDown(self):
        self.browser.remove()
        self.server.remove()
        self.site.remove()

    def page(self, code, body, text):
        self.assertEqual(code, 200, self.server.error_log())
        self.assertIn(text, body.decode('cp932', errors='replace'))

    def flow(self, url):
        b = self.browser
        b.server.url = url
        code, _, body, head = b.request(url)
        self.page(code, body, e2e.INDEX_MARK)
        self.assertRegex(head, r'(?i)content-type: text/html\r\n')
        code, _, body, _ = b.request(url + '?page=convv42convert')
        self.page(code, body, e2e.CONVERT_MARK)
        # A browser's form post carries the page's origin, port and all.
        origin = 'Origin: ' + re.match(r'https?://[^/]+', url).group(0)
        code, final, body, _ = b.submit(body.decode('cp932'), 's_ok', [origin], id='1')
        self.page(code, body, e2e.FINISH_MARK)
        self.assertTrue(final.endswith('page=convv42finish'), final)
        self.assertEqual(e2e.tree_difference(self.site.data(), self.site.expected), [])
        code, _, body, _ = b.submit(body.decode('cp932'), 's_ok', [origin])
        self.page(code, body, e2e.TEXT_CONVERTED)
        for i, page in enumerate(b.bodies):
            self.assertTrue(e2e.decodes_as_shift_jis(page), 'response %d is not Shift_JIS' % i)

    def refuses_other_sites(self, url):
        before = self.site.data()
        for origin in ('Origin: http://evil.example', 'Origin: http://evil.example:%d' % self.server.port,
                       'Referer: http://evil.example/x.html'):
            with self.subTest(origin=origin):
                code, _, body, head = self.browser.request(url, CONVERT, follow=False, headers=[origin])
                self.assertEqual(code, 200, head)
                self.assertIn(e2e.TEXT_CROSS_SITE, body.decode('cp932'))
        self.assertEqual(self.site.data(), before)

    def test_the_flow_converts(self):
        self.flow(self.server.url)

    def test_a_post_without_origin_or_referer_converts_nothing(self):
        before = self.site.data()
        # "Referer:" without a value: curl sends neither header.
        code, _, body, head = self.browser.request(self.server.url, CONVERT, follow=False, headers=['Referer:'])
        self.assertEqual(code, 200, head)
        self.assertIn(e2e.TEXT_SOURCE_UNKNOWN, body.decode('cp932'))
        self.assertEqual(self.site.data(), before)

    def test_another_machine_gets_the_servers_refusal(self):
        # The shipped access line admits this machine's 127.0.0.1 alone;
        # 127.0.0.2 stands for another machine.
        before = self.site.data()
        for data in (None, CONVERT):
            with self.subTest(post=data is not None):
                cmd = ['curl', '-sS', '--max-time', '60', '--interface', '127.0.0.2', '-o', '-',
                       '-w', '\n%{http_code}', '-H', 'Origin: ' + re.match(r'https?://[^/]+', self.server.url).group(0)]
                if data is not None:
                    cmd += ['--data-binary', data]
                r = subprocess.run(cmd + [self.server.url], stdout=subprocess.PIPE)
                body, _, code = r.stdout.rpartition(b'\n')
                self.assertEqual(code, b'403', self.server.error_log())
                self.assertNotIn(e2e.INDEX_MARK.encode('cp932'), body)
        self.assertEqual(self.site.data(), before)
        code, _, body, _ = self.browser.request(self.server.url)
        self.page(code, body, e2e.INDEX_MARK)

    def test_a_post_of_another_site_converts_nothing(self):
        self.refuses_other_sites(self.server.url)

    def test_the_page_carries_no_charset_but_its_meta_line(self):
        code, _, body, head = self.browser.request(self.server.url)
        self.assertEqual(code, 200)
        self.assertNotRegex(head, r'(?i)content-type:[^\r\n]*charset')
        self.assertIn(b'Shift_JIS', body)

    def test_only_the_program_is_served(self):
        prefix = self.server.url[:-len(e2e.PROGRAM)]
        for path in ('data/app', 'data/user/index', 'local.jp/com', 'page/cv42xindex.html',
                     'tlvn.exe', 'data/', '%64ata/app'):
            with self.subTest(path=path):
                code, _, body, _ = self.browser.request(prefix + path, follow=False)
                self.assertIn(code, (403, 404), path)
                self.assertNotIn(b'object 1', body)

    def test_a_body_over_the_limit_gets_the_error_page_whole(self):
        body_file = os.path.join(self.browser.dir, 'body')
        with open(body_file, 'w') as f:
            f.write('cmd=convv42cmdconvert&memo=' + 'a' * (9 << 20))
        r = subprocess.run(['curl', '-sS', '--max-time', '60', '--data-binary', '@' + body_file,
                            '-H', 'Content-Type: application/x-www-form-urlencoded',
                            '-o', '-', '-w', '\n%{http_code}', self.server.url],
                           stdout=subprocess.PIPE)
        self.assertEqual(r.returncode, 0, 'curl got no whole answer: ' + self.server.error_log())
        body, _, code = r.stdout.rpartition(b'\n')
        self.assertEqual(code, b'200', self.server.error_log())
        text = body.decode('cp932', errors='replace')
        self.assertIn(TEXT_REQUEST_FAILED, text)
        # The converter's own page, styled and saying its charset, not a bare line.
        self.assertIn('<FORM', text.upper())
        self.assertIn('charset=Shift_JIS', text)
        self.assertIn('<STYLE', text.upper())
        log = self.server.error_log()
        self.assertNotIn('Broken pipe', log)
        self.assertNotIn('Error writing request body', log)


class UnderApache(ServedFlow, unittest.TestCase):
    def make_server(self, site, account):
        return Apache(site, account)


class AnswersItsNamesOnly:
    """nginx's first server of the port takes every other host name: a page
    whose name was turned to this machine (DNS rebinding) never reaches the
    program, whatever Origin it sends with that name."""

    def test_another_host_name_gets_no_answer(self):
        before = self.site.data()
        for host in ('evil.example', 'evil.example:%d' % self.server.port):
            with self.subTest(host=host):
                r = subprocess.run(['curl', '-sS', '--max-time', '60', '-o', '-', '-w', '\n%{http_code}',
                                    '-H', 'Host: ' + host, '-H', 'Origin: http://' + host,
                                    '--data-binary', CONVERT, self.server.url],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 52, r.stderr)  # the connection closed, nothing answered
                self.assertNotIn(e2e.INDEX_MARK.encode('cp932'), r.stdout)
        self.assertEqual(self.site.data(), before)


class UnderNginxWithStockParams(AnswersItsNamesOnly, ServedFlow, unittest.TestCase):
    def make_server(self, site, account):
        return Nginx(site, account, stock_params=True)

    def test_the_flow_converts_behind_a_proxy_passing_the_host_alone(self):
        self.flow(self.server.proxy_url)

    def test_behind_the_proxy_another_site_converts_nothing(self):
        self.refuses_other_sites(self.server.proxy_url)


class UnderNginxWithFastcgiConf(AnswersItsNamesOnly, ServedFlow, unittest.TestCase):
    def make_server(self, site, account):
        return Nginx(site, account, stock_params=False)


class TheReadmeShowsTheShippedConfigurations(unittest.TestCase):
    def test_each_file_stands_in_the_readme_as_it_is(self):
        with open(os.path.join(ARGS['source'], 'README.md')) as f:
            readme = f.read()
        for name in ('apache-tlvconv.conf', 'nginx-tlvconv.conf'):
            with self.subTest(name=name):
                # As a Markdown code block: every line indented by four blanks.
                block = ''.join('    ' + l if l.strip() else l for l in shipped_conf(name).splitlines(True))
                self.assertTrue(block in readme, name + ' differs from its block in README.md')


class AsAnAccountThatMayNotWrite(unittest.TestCase):
    """The program run by an account other than the data's owner, for real."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest('needs root to run the program as another account')
        self.site = e2e.Site(ARGS['installation'], ARGS['program'])
        for d, dirs, files in os.walk(self.site.dir):
            os.chmod(d, 0o755)
            for f in files:
                os.chmod(os.path.join(d, f), 0o755 if f == e2e.PROGRAM else 0o644)

    def tearDown(self):
        self.site.remove()

    def test_a_run_over_files_it_may_not_write_says_it_cannot_open_them(self):
        before = self.site.data()
        env = self.site.environment('POST', '', None, dict({
            'CONTENT_TYPE': 'application/x-www-form-urlencoded', 'CONTENT_LENGTH': str(len(CONVERT))}, **e2e.OWN_PAGE))
        r = subprocess.run(['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups',
                            self.site.program], input=CONVERT.encode(), env=env, cwd=self.site.dir,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        page = e2e.Response(r.stdout).text
        self.assertIn(TEXT_CANNOT_OPEN, page)
        self.assertNotIn(TEXT_DATA_BUSY, page)
        self.assertEqual(self.site.data(), before)


class CreatedFileModes(unittest.TestCase):
    """What a run creates the server's group may read, other accounts never."""

    def setUp(self):
        self.site = e2e.Site(ARGS['installation'], ARGS['program'])

    def tearDown(self):
        self.site.remove()

    def modes(self):
        out = {}
        for d, dirs, files in os.walk(os.path.join(self.site.dir, 'data')):
            for name in [d] + [os.path.join(d, f) for f in files]:
                out[os.path.relpath(name, self.site.dir)] = stat.S_IMODE(os.lstat(name).st_mode)
        return out

    def test_under_umask_022_new_files_are_0640_and_directories_0750(self):
        before = self.modes()
        old = os.umask(0o022)
        try:
            r = self.site.cgi('POST', body=CONVERT)
        finally:
            os.umask(old)
        self.assertIn('page=convv42finish', r.header('Location') or '', r.text)
        created = {p: m for p, m in self.modes().items() if p not in before}
        self.assertTrue(created)
        for path, mode in sorted(created.items()):
            with self.subTest(path=path):
                want = 0o750 if os.path.isdir(os.path.join(self.site.dir, path)) else 0o640
                self.assertEqual(oct(mode), oct(want))


def main():
    ARGS.update(e2e.arguments(sys.argv, ['program', 'installation', 'source']))
    for tool in ('apache2', 'nginx', 'fcgiwrap', 'curl', 'setpriv'):
        e2e.require(find(tool), tool)
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == '__main__':
    main()
