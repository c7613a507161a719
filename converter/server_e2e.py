#!/usr/bin/env python3
"""The converter under the servers administrators run, driven with curl: Apache
with mod_cgid and nginx with fcgiwrap (stock fastcgi_params and fastcgi.conf,
behind a proxy that passes "Host $host" and behind the README's proxy), each on
free loopback ports with the configuration the README gives (scripts/web/),
over a site laid out by the README's install steps. Apache's time-out over a
large installation and the run that completes what it cut; scripts/run-demo
on a busy port. Also the program as an account that may not write the data,
and the modes of the files a run creates.

  server_e2e.py --program P --installation DIR --source REPO
"""
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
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
# A server's answers for a request it could not hand to the program: Apache's
# mod_cgid while its daemon takes no requests yet, nginx while fcgiwrap does
# not. The program itself never answers either.
SERVER_REFUSALS = (502, 503)
# How often a request the server refused is made again once it answers.
REFUSAL_RETRIES = 3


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


def stop(proc, group=False):
    """Ends proc; with group, the processes of its session too when it does
    not end by itself (a killed Apache leaves its children running)."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        if group:
            os.killpg(proc.pid, signal.SIGKILL)
        else:
            proc.kill()
        proc.wait()


def status_code(stdout):
    """The code curl's -w wrote first on the output's last line; 0 for none."""
    words = stdout.rpartition(b'\n')[2].split()
    return int(words[0]) if words and words[0].isdigit() else 0


def read_log(path):
    try:
        with open(path, errors='replace') as f:
            return f.read()
    except OSError:
        return ''


def shipped_conf(name):
    with open(os.path.join(ARGS['source'], 'scripts', 'web', name)) as f:
        return f.read()


def readme_block(marker):
    """The README's one code block that holds marker, without its indent (a
    list item's block has more of it)."""
    with open(os.path.join(ARGS['source'], 'README.md')) as f:
        lines = f.read().splitlines(True)
    blocks, block, previous = [], None, ''
    for line in lines:
        if line.startswith('    ') and (block is not None or not previous.strip()):
            block = (block or []) + [line[4:]]
        elif block is not None and not line.strip():
            block.append(line)
        elif block is not None:
            blocks.append(textwrap.dedent(''.join(block)).rstrip('\n') + '\n')
            block = None
        previous = line
    if block is not None:
        blocks.append(textwrap.dedent(''.join(block)).rstrip('\n') + '\n')
    found = [b for b in blocks if marker in b]
    if len(found) != 1:
        raise RuntimeError('README.md has %d code blocks with %r, not one' % (len(found), marker))
    return found[0]


def substituted(text, pairs):
    """text with each (old, new) replaced; a missing old is a fault of the README."""
    for old, new in pairs:
        if old not in text:
            raise RuntimeError('%r is not in:\n%s' % (old, text))
        text = text.replace(old, new)
    return text


class InstalledSite(e2e.Site):
    """The site as the README's install steps lay it out, run as written but for
    the paths (a temporary root for /srv/tolvane, the build the test was given)
    and the rights the test has: without sudo, and the chown to the account the
    servers run as, or none when they run as the test's own."""

    def __init__(self, installation, program, account):
        self.root = tempfile.mkdtemp(prefix='tlvconv-srv-')
        os.chmod(self.root, 0o755)
        self.dir = os.path.join(self.root, 'tolvane')
        steps = substituted(readme_block('build/converter/tlvconvv42'), [
            ('build/converter/tlvconvv42', program), ('build/installation', installation),
            ('/srv/tolvane', self.dir)])
        script = []
        for line in steps.splitlines():
            line = re.sub(r'^sudo ', '', line)
            if 'chown' in line:
                if account is None:
                    continue
                line = line.replace('www-data:www-data', '%d:%d' % (account.pw_uid, account.pw_gid))
            script.append(line)
        r = subprocess.run(['bash', '-euo', 'pipefail', '-c', '\n'.join(script)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            shutil.rmtree(self.root, ignore_errors=True)
            raise RuntimeError('the README\'s install steps failed:\n%s\n%s'
                               % ('\n'.join(script), r.stdout.decode(errors='replace')))
        self.program = os.path.join(self.dir, e2e.PROGRAM)
        self.expected = e2e.tree(os.path.join(installation, 'expected', 'data'))

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class ForegroundServer:
    """A server started in the foreground with its files in self.dir."""
    proc = None
    helpers = ()
    group = False  # the server runs in a session of its own

    def error_log(self):
        return read_log(os.path.join(self.dir, 'error.log'))

    def answers(self, tries=1200):
        """True once a request through the server reaches the program. Its
        port takes connections before that: Apache's CGI daemon starts beside
        its workers and refuses them (503) until it has handed its socket to
        the server's account, and on a loaded machine that takes a while. The
        count of tries only stops a server that never gets there."""
        for _ in range(tries):
            if self.proc.poll() is not None:
                break
            r = subprocess.run(['curl', '-sS', '--max-time', '60', '-o', '/dev/null', '-w', '%{http_code}',
                                self.url], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            code = status_code(r.stdout)
            if code and code not in SERVER_REFUSALS:
                return True
            time.sleep(0.05)
        return False

    def served(self, cmd):
        """curl's run of cmd, whose output ends in a line that starts with the
        status code: a request the server refused without running the program
        is made again once the server answers, a few times at most."""
        for attempt in range(REFUSAL_RETRIES + 1):
            r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            code = status_code(r.stdout)
            if code not in SERVER_REFUSALS or attempt == REFUSAL_RETRIES:
                return r
            self.refused(code)

    def refused(self, code):
        """Waits for the server to answer again after its refusal code."""
        print('\nthe server refused a request with %d; again once it answers:\n%s'
              % (code, self.error_log()[-2000:]), file=sys.stderr)
        if not self.answers():
            raise RuntimeError('the server no longer answers: ' + self.error_log())

    def remove(self):
        stop(self.proc, self.group)
        if self.proc and self.proc.stderr:
            self.proc.stderr.close()
        for helper in self.helpers:
            stop(helper)
        shutil.rmtree(self.dir, ignore_errors=True)

    def site_conf(self, name, site):
        """The shipped configuration name for the site."""
        return shipped_conf(name).replace(SITE_PLACEHOLDER, site.dir)


class Apache(ForegroundServer):
    """apache2 in the foreground with mod_cgid; the site's part is the README's."""
    group = True

    def __init__(self, site, account):
        self.dir = tempfile.mkdtemp(prefix='tlvconv-apache-')
        os.chmod(self.dir, 0o755)
        os.mkdir(os.path.join(self.dir, 'empty'))
        snippet = os.path.join(self.dir, 'tlvconv.conf')
        with open(snippet, 'w') as f:
            f.write(self.site_conf('apache-tlvconv.conf', site))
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
            self.base = 'http://127.0.0.1:%d/' % self.port
            self.url = self.base + 'tolvane/' + e2e.PROGRAM
            if wait_listening(self.port, self.proc) and self.answers():
                break
            stop(self.proc, self.group)
        else:
            raise RuntimeError('apache2 did not start: ' + self.error_log())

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
        server = self.site_conf('nginx-tlvconv.conf', site)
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
            self.base = 'http://127.0.0.1:%d/' % self.port
            self.url = self.base + e2e.PROGRAM
            self.proxy_url = 'http://127.0.0.1:%d/%s' % (self.proxy_port, e2e.PROGRAM)
            if (wait_listening(self.port, self.proc) and wait_listening(self.proxy_port, self.proc)
                    and self.answers()):
                break
            stop(self.proc)
        else:
            stop(self.fcgiwrap)
            raise RuntimeError('nginx did not start: ' + self.error_log())

    def _conf(self, server, account):
        d = self.dir
        lines = ['daemon off;', 'worker_processes 1;', 'pid %s/nginx.pid;' % d,
                 'error_log %s/error.log info;' % d]
        if account is not None:
            lines.append('user %s;' % account.pw_name)
        lines += ['events { worker_connections 64; }', 'http {', '    access_log off;']
        for kind in ('client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'):
            lines.append('    %s_temp_path %s/%s_temp;' % (kind, d, kind))
        lines += [server, self.proxy_conf(), '}', '']
        return '\n'.join(lines)

    def proxy_conf(self):
        """The proxy's server block: one that passes the host name alone."""
        return '\n'.join([
            'server {',
            '    listen 127.0.0.1:%d;' % self.proxy_port,
            '    client_max_body_size 16m;',
            '    location / {',
            '        proxy_pass http://127.0.0.1:%d;' % self.port,
            '        proxy_set_header Host $host;',
            '    }',
            '}'])


class NginxBehindTheReadmesProxy(Nginx):
    """The proxy in front is the README's server block, on the test's ports."""

    def proxy_conf(self):
        return substituted(readme_block('proxy_pass'), [
            ('listen 80;', 'listen 127.0.0.1:%d;' % self.proxy_port),
            ('proxy_pass http://127.0.0.1:8042;', 'proxy_pass http://127.0.0.1:%d;' % self.port)])


class ServedBrowser(web_e2e.Browser):
    """The browser asks again where the server refused without running the
    program (its server's served()); every answer it returns is the program's
    or the server's own verdict on the request."""

    def request(self, url, *args, **kwargs):
        for attempt in range(REFUSAL_RETRIES + 1):
            answer = super().request(url, *args, **kwargs)
            if answer[0] not in SERVER_REFUSALS or attempt == REFUSAL_RETRIES:
                return answer
            self.bodies.pop()  # the server's page, not the program's
            self.server.refused(answer[0])


class ServedFlow:
    """What every server set-up must give: the flow converts, another site's POST
    converts nothing, only the program is served, a body over the limit gets the
    error page."""

    def make_server(self, site, account):
        raise NotImplementedError

    def setUp(self):
        self.account = server_account()
        self.site = InstalledSite(ARGS['installation'], ARGS['program'], self.account)
        give_to(self.account, self.site.dir)
        os.chmod(self.site.dir, 0o755)
        self.server = self.make_server(self.site, self.account)
        self.browser = ServedBrowser(self.server)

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

    def refuses_other_machines(self, url):
        # The shipped access line admits this machine's 127.0.0.1 alone;
        # 127.0.0.2 stands for another machine.
        before = self.site.data()
        for data in (None, CONVERT):
            with self.subTest(post=data is not None):
                cmd = ['curl', '-sS', '--max-time', '60', '--interface', '127.0.0.2', '-o', '-',
                       '-w', '\n%{http_code}', '-H', 'Origin: ' + re.match(r'https?://[^/]+', url).group(0)]
                if data is not None:
                    cmd += ['--data-binary', data]
                r = self.server.served(cmd + [url])
                body, _, code = r.stdout.rpartition(b'\n')
                self.assertEqual(code, b'403', self.server.error_log())
                self.assertNotIn(e2e.INDEX_MARK.encode('cp932'), body)
        self.assertEqual(self.site.data(), before)
        code, _, body, _ = self.browser.request(url)
        self.page(code, body, e2e.INDEX_MARK)

    def test_another_machine_gets_the_servers_refusal(self):
        self.refuses_other_machines(self.server.url)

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
        r = self.server.served(['curl', '-sS', '--max-time', '60', '--data-binary', '@' + body_file,
                                '-H', 'Content-Type: application/x-www-form-urlencoded',
                                '-o', '-', '-w', '\n%{http_code}', self.server.url])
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
                r = self.server.served(['curl', '-sS', '--max-time', '60', '-o', '-', '-w', '\n%{http_code}',
                                        '-H', 'Host: ' + host, '-H', 'Origin: http://' + host,
                                        '--data-binary', CONVERT, self.server.url])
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
        return NginxBehindTheReadmesProxy(site, account, stock_params=False)

    def readme_proxy_url(self):
        # The browser names the proxy otherwise than the proxy names the
        # server: only the browser's Host passed on lets its posts through.
        return self.server.proxy_url.replace('//127.0.0.1:', '//localhost:', 1)

    def test_the_flow_converts_behind_the_readmes_proxy(self):
        self.flow(self.readme_proxy_url())

    def test_behind_the_readmes_proxy_another_site_converts_nothing(self):
        self.refuses_other_sites(self.readme_proxy_url())

    def test_the_readmes_proxy_refuses_another_machine(self):
        self.refuses_other_machines(self.server.proxy_url)


class TheReadmeShowsTheShippedConfigurations(unittest.TestCase):
    def test_each_file_stands_in_the_readme_as_it_is(self):
        with open(os.path.join(ARGS['source'], 'README.md')) as f:
            readme = f.read()
        for name in ('apache-tlvconv.conf', 'nginx-tlvconv.conf'):
            with self.subTest(name=name):
                # As a Markdown code block: every line indented by four blanks.
                block = ''.join('    ' + l if l.strip() else l for l in shipped_conf(name).splitlines(True))
                self.assertTrue(block in readme, name + ' differs from its block in README.md')


def listing(top, names):
    """Every directory and file below top of the named entries: relative path
    -> the file's bytes, None for a directory."""
    out = {}
    for name in names:
        path = os.path.join(top, name)
        if not os.path.isdir(path):
            with open(path, 'rb') as f:
                out[name] = f.read()
            continue
        for d, dirs, files in os.walk(path):
            out[os.path.relpath(d, top)] = None
            for f in files:
                with open(os.path.join(d, f), 'rb') as g:
                    out[os.path.relpath(os.path.join(d, f), top)] = g.read()
    return out


class TheReadmesInstallSteps(unittest.TestCase):
    def test_they_lay_out_every_entry_given_to_the_account_and_closed_to_others(self):
        account = server_account()
        site = InstalledSite(ARGS['installation'], ARGS['program'], account)
        try:
            self.assertEqual(sorted(os.listdir(site.dir)), sorted(e2e.ENTRIES + (e2e.PROGRAM,)))
            self.assertEqual(listing(site.dir, e2e.ENTRIES), listing(ARGS['installation'], e2e.ENTRIES))
            with open(ARGS['program'], 'rb') as built, open(site.program, 'rb') as served:
                self.assertTrue(built.read() == served.read(), 'the served program is not the built one')
            self.assertTrue(os.access(site.program, os.X_OK))
            for d, dirs, files in os.walk(site.dir):
                for path in [d] + [os.path.join(d, f) for f in files]:
                    st = os.lstat(path)
                    if account is not None:
                        self.assertEqual((st.st_uid, st.st_gid), (account.pw_uid, account.pw_gid), path)
                    if os.path.relpath(path, site.dir).split(os.sep)[0] == 'data':
                        self.assertEqual(stat.S_IMODE(st.st_mode) & 0o007, 0, path)
        finally:
            site.remove()


class ApacheWithShortTimeout(Apache):
    """The shipped configuration with mod_cgid's time-out cut to a second."""
    seconds = 1

    def site_conf(self, name, site):
        return substituted(super().site_conf(name, site),
                           [('CGIDScriptTimeout 600', 'CGIDScriptTimeout %d' % self.seconds)])


class ApacheTimeOutOverALargeInstallation(unittest.TestCase):
    """Apache ends the program at its time-out: the run stops part-way and its
    pages say nothing was converted; under the raised time-out the next run
    completes what was left."""
    # Enough users that a loaded two-core machine runs clearly longer than the
    # time-out; a fast one may finish within it, which is no fault.
    users = 8000

    def setUp(self):
        # On a memory file system: removing the users' files from a disk
        # mounted with discard takes seconds for every thousand of them.
        shm = '/dev/shm' if os.access('/dev/shm', os.W_OK | os.X_OK) else None
        self.site = e2e.Site(ARGS['installation'], ARGS['program'], shm)
        e2e.many_users(self.site, self.users)
        self.account = server_account()
        give_to(self.account, self.site.dir)
        os.chmod(self.site.dir, 0o755)
        self.server = None
        self.browser = None

    def tearDown(self):
        if self.browser:
            self.browser.remove()
        if self.server:
            self.server.remove()
        self.site.remove()

    def serve(self, server_class):
        if self.server:
            self.server.remove()
        self.server = server_class(self.site, self.account)
        if self.browser is None:
            self.browser = ServedBrowser(self.server)
        self.browser.server = self.server

    def pages(self):
        """The convert page's state and the result page's text, once no run is
        in progress (one the server did not end runs on to its end)."""
        url = self.server.url
        deadline = time.monotonic() + 600
        while True:
            code, _, body, _ = self.browser.request(url + '?page=convv42convert')
            text = body.decode('cp932', errors='replace')
            if e2e.TEXT_RUNNING not in text:
                break
            self.assertLess(time.monotonic(), deadline, 'the run never ended')
            time.sleep(0.2)
        self.assertEqual(code, 200, self.server.error_log())
        state = re.search(r'<TD align="center">(未|済)</TD>', text)
        self.assertIsNotNone(state, text)
        _, _, body, _ = self.browser.request(url + '?page=convv42result')
        text = body.decode('cp932', errors='replace')
        return state.group(1), next((t for t in (e2e.TEXT_CONVERTED, e2e.TEXT_NOTHING) if t in text), text)

    def test_a_run_cut_at_the_time_out_is_completed_by_the_next(self):
        self.serve(ApacheWithShortTimeout)
        start = time.monotonic()
        code, _, _, head = self.browser.request(self.server.url, CONVERT, follow=False)
        seconds = time.monotonic() - start
        self.assertIn(code, (302, 504), head + self.server.error_log())
        pages = self.pages()
        if code == 504:
            print('\nthe first run answered 504 after %.1f s; the pages show %s, %s'
                  % (seconds, pages[0], pages[1]), file=sys.stderr)
            # Cut, or ended in the instant of the time-out: the pages say which.
            self.assertIn(pages, [('未', e2e.TEXT_NOTHING), ('済', e2e.TEXT_CONVERTED)])
        else:
            print('\nthe first run finished within the time-out (%.1f s): no cut to complete'
                  % seconds, file=sys.stderr)
            self.assertEqual(pages, ('済', e2e.TEXT_CONVERTED))
        # The administrator raises the time-out (the shipped one) and runs again.
        self.serve(Apache)
        code, _, _, head = self.browser.request(self.server.url, CONVERT, follow=False)
        self.assertEqual(code, 302, head + self.server.error_log())
        self.assertIn('page=convv42finish', head)
        self.assertEqual(e2e.tree_difference(self.site.data(), self.site.expected), [])
        self.assertEqual(self.pages(), ('済', e2e.TEXT_CONVERTED))


class RunDemoOnABusyPort(unittest.TestCase):
    def test_the_directory_is_left_as_it_was(self):
        import socket
        work = tempfile.mkdtemp(prefix='tlvconv-demo-')
        try:
            with socket.socket() as busy:
                busy.bind(('127.0.0.1', 0))
                busy.listen(1)
                port = busy.getsockname()[1]
                empty = os.path.join(work, 'empty')
                os.mkdir(empty)
                for d in (os.path.join(work, 'new'), empty):
                    with self.subTest(dir=os.path.basename(d)):
                        r = subprocess.run([os.path.join(ARGS['source'], 'scripts', 'run-demo'), d],
                                           env=dict(os.environ, PORT=str(port)), stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, timeout=600)
                        self.assertEqual(r.returncode, 1, r.stderr)
                        self.assertIn(b'port %d is in use' % port, r.stderr)
            # Neither made nor filled: the same directory serves the next try.
            self.assertEqual(os.listdir(work), ['empty'])
            self.assertEqual(os.listdir(empty), [])
        finally:
            shutil.rmtree(work, ignore_errors=True)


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


class ADataTmpThatIsNoDirectory(unittest.TestCase):
    """The store's backups go to data/tmp: a plain file there stops every
    write, until the README's step makes it a directory again."""

    def setUp(self):
        self.site = e2e.Site(ARGS['installation'], ARGS['program'])

    def tearDown(self):
        self.site.remove()

    def test_a_run_cannot_open_its_files_until_the_readmes_step_is_taken(self):
        tmp = os.path.join(self.site.dir, 'data', 'tmp')
        shutil.rmtree(tmp)
        with open(tmp, 'w') as f:
            f.write('not a directory')
        before = self.site.data()
        r = self.site.cgi('POST', body=CONVERT)
        self.assertIn(TEXT_CANNOT_OPEN, r.text)
        self.assertEqual(self.site.data(), before)
        # The step as written, for this site and the account the program runs as.
        steps = substituted(readme_block('install -d'), [
            ('/srv/tolvane', self.site.dir),
            ('-o www-data -g www-data', '-o %d -g %d' % (os.getuid(), os.getgid()))])
        steps = '\n'.join(re.sub(r'^sudo ', '', line) for line in steps.splitlines())
        subprocess.run(['bash', '-euo', 'pipefail', '-c', steps], check=True)
        r = self.site.cgi('POST', body=CONVERT)
        self.assertIn('page=convv42finish', r.header('Location') or '', r.text)
        self.assertEqual(e2e.tree_difference(self.site.data(), self.site.expected), [])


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
