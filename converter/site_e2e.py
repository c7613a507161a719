"""Shared parts of the converter's end-to-end tests: a fresh copy of the sample
installation with the program in it, the program run as a web server runs a CGI,
lighttpd serving it on a free loopback port, and the tools' presence rules.

A tool that is missing skips the test (exit 77) outside CI and fails it in CI
(CI=true), so a CI machine without lighttpd or chromium never passes quietly.
"""
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM = 'tlvconvv42.exe'
# What a site holds of the built installation, beside the program.
ENTRIES = ('page', 'local.jp', 'data', 'file', 'tlvn.exe')
SKIP = 77

# The texts the pages show, as the system writes them.
TEXT_INSTALL = "Tolvane'sのインストール先、またはデータコンバートツールのインストール先が間違っている可能性があります。"
TEXT_LOCAL_FILE = 'ローカルファイルのオープンに失敗しました。'
TEXT_CHOOSE = 'データコンバートを行う機能を選択してください。'
TEXT_RUNNING = ("ただいまTolvane'sV41へのデータコンバートを行っています。"
                'しばらく待ってから再度実行してください。')
TEXT_CONVERTED = 'コンバート済み'
TEXT_NOTHING = 'コンバートなし'
TEXT_CROSS_SITE = '他のサイトのページから送られた要求のため、データコンバートを行いませんでした。'
TITLE_WARNING = '警告'
TITLE_ERROR = 'エラー'
MENU_BUTTON = '<INPUT type="submit" name="s_cancel" value="メニュー">'
INDEX_MARK = 'データコンバートへ進む'
FINISH_MARK = 'データコンバートの処理が終わりました。'
CONVERT_MARK = 'コンバートを行う機能を選択して'
TEXT_SOURCE_UNKNOWN = '送信元のページを確かめられない要求のため、データコンバートを行いませんでした。'
TEXT_NOT_CHANGED = '要求のため、変更を行いませんでした。'
# What a browser sends with a form of the site's own page, posted.
OWN_PAGE = {'HTTP_HOST': '127.0.0.1', 'HTTP_ORIGIN': 'http://127.0.0.1'}


def in_ci():
    return os.environ.get('CI', '').lower() in ('1', 'true', 'yes')


def require(ok, what):
    """Skips (outside CI) or fails (in CI) when a needed tool is missing."""
    if ok:
        return
    if in_ci():
        print('FAIL: %s is missing, and CI needs this test to run' % what, file=sys.stderr)
        sys.exit(1)
    print('SKIP: %s is missing' % what, file=sys.stderr)
    sys.exit(SKIP)


def tree(root):
    """Every file below root as relative path -> bytes."""
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            with open(p, 'rb') as f:
                out[os.path.relpath(p, root)] = f.read()
    return out


def tree_difference(got, expected):
    """Lines naming every file that is missing, extra or different."""
    lines = []
    for rel in sorted(set(got) | set(expected)):
        if rel not in got:
            lines.append('missing ' + rel)
        elif rel not in expected:
            lines.append('extra ' + rel)
        elif got[rel] != expected[rel]:
            lines.append('differs ' + rel)
    return lines


def decodes_as_shift_jis(data):
    """Whether iconv reads the bytes as Shift_JIS (CP932) without a fault."""
    r = subprocess.run(['iconv', '-f', 'CP932', '-t', 'UTF-8'], input=data,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return r.returncode == 0


class Response:
    """A CGI response split into its header lines and body (bytes)."""

    def __init__(self, raw, exit_status=0):
        self.raw = raw
        self.exit_status = exit_status
        head, sep, body = raw.partition(b'\r\n\r\n')
        if not sep:
            head, body = raw, b''
        self.header_lines = [l.decode('latin-1') for l in head.split(b'\r\n')] if head else []
        self.body = body
        self.text = body.decode('cp932', errors='replace')

    def header(self, name):
        for line in self.header_lines:
            k, _, v = line.partition(':')
            if k.strip().lower() == name.lower():
                return v.strip()
        return None


class Site:
    """A fresh copy of the built sample installation with the program beside it,
    in a new directory below parent (the system's temporary directory)."""

    def __init__(self, installation, program, parent=None):
        self.dir = tempfile.mkdtemp(prefix='tlvconv-e2e-', dir=parent)
        for entry in ENTRIES:
            src = os.path.join(installation, entry)
            dst = os.path.join(self.dir, entry)
            if os.path.isdir(src):
                shutil.copytree(src, dst)
            else:
                shutil.copy2(src, dst)
        self.program = os.path.join(self.dir, PROGRAM)
        shutil.copy2(program, self.program)
        os.chmod(self.program, 0o755)
        self.expected = tree(os.path.join(installation, 'expected', 'data'))

    def data(self):
        return tree(os.path.join(self.dir, 'data'))

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def environment(self, method='GET', query='', cookie=None, extra_env=None):
        """The CGI variables a web server gives the program."""
        env = {k: v for k, v in os.environ.items()
               if k in ('PATH', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'TZ')}
        env.update({
            'GATEWAY_INTERFACE': 'CGI/1.1',
            'SERVER_PROTOCOL': 'HTTP/1.1',
            'SERVER_SOFTWARE': 'lighttpd/1.4',
            'SERVER_NAME': '127.0.0.1',
            'SERVER_PORT': '80',
            'REMOTE_ADDR': '127.0.0.1',
            'HTTP_USER_AGENT': 'Mozilla/5.0 (X11; Linux x86_64) e2e',
            'REQUEST_METHOD': method,
            'QUERY_STRING': query,
            'SCRIPT_NAME': '/' + PROGRAM,
            'SCRIPT_FILENAME': self.program,
            'DOCUMENT_ROOT': self.dir,
        })
        if cookie:
            env['HTTP_COOKIE'] = cookie
        if extra_env:
            env.update(extra_env)
        return env

    def cgi(self, method='GET', query='', body=b'', cookie=None, extra_env=None, own_page=True):
        """Runs the program once as a web server would: CGI variables and the body.
        A POST comes from the site's own page (its Origin) unless extra_env says
        where it came from or own_page is false."""
        if isinstance(body, str):
            body = body.encode('cp932')
        posted = {}
        if method == 'POST':
            posted = {'CONTENT_TYPE': 'application/x-www-form-urlencoded', 'CONTENT_LENGTH': str(len(body))}
            told = set(extra_env or {}) & {'HTTP_ORIGIN', 'HTTP_REFERER'}
            if own_page and not told:
                posted.update(OWN_PAGE)
        env = self.environment(method, query, cookie, dict(posted, **(extra_env or {})))
        r = subprocess.run([self.program], input=body, env=env, cwd=self.dir,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if r.stderr:
            sys.stderr.write(r.stderr.decode('latin-1'))
        return Response(r.stdout, r.returncode)


def user_index(count):
    """user/index listing the users 1 to count."""
    lines = ['object 1', '_lastid=%d' % count] + ['_item=%d' % i for i in range(1, count + 1)] + ['end', '']
    return '\r\n'.join(lines).encode()


def many_users(site, count):
    """Replaces the sample's users by count users of the old version's kind 1
    (an old user/<id>/setting), the start that gives a run the most to do;
    site.expected becomes the data a run leaves of them."""
    user = os.path.join(site.dir, 'data', 'user')
    with open(os.path.join(user, '1', 'setting'), 'rb') as f:
        setting = f.read()
    with open(os.path.join(user, '1', 'info'), 'rb') as f:
        info = f.read()
    for entry in os.listdir(user):
        if entry.isdigit():
            shutil.rmtree(os.path.join(user, entry))
    with open(os.path.join(user, 'index'), 'wb') as f:
        f.write(user_index(count))
    for i in range(1, count + 1):
        d = os.path.join(user, str(i))
        os.makedirs(d)
        with open(os.path.join(d, 'info'), 'wb') as f:
            f.write(info.replace(b'UserID=yamada', b'UserID=user%d' % i))
        with open(os.path.join(d, 'setting'), 'wb') as f:
            f.write(setting)
    # Each user converted as the sample's user 1 is.
    first = os.path.join('user', '1') + os.sep
    own = {rel[len(first):]: data for rel, data in site.expected.items() if rel.startswith(first)}
    expected = {rel: data for rel, data in site.expected.items()
                if not re.match(r'user/[0-9]+/', rel.replace(os.sep, '/'))}
    expected[os.path.join('user', 'index')] = user_index(count)
    for i in range(1, count + 1):
        for rel, data in own.items():
            if rel == 'info':
                data = info.replace(b'UserID=yamada', b'UserID=user%d' % i)
            expected[os.path.join('user', str(i), rel)] = data
    site.expected = expected


class Streamed:
    """The program started with a body that is written while it runs: the pipe
    stays open after the body (as a web server may keep it) unless closed."""

    def __init__(self, site, env, chunks, close=False):
        self.proc = subprocess.Popen([site.program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, cwd=site.dir)
        self.writer = threading.Thread(target=self._write, args=(chunks, close), daemon=True)
        self.writer.start()

    def _write(self, chunks, close):
        try:
            for chunk in chunks:
                self.proc.stdin.write(chunk)
                self.proc.stdin.flush()
            if close:
                self.proc.stdin.close()
        except (BrokenPipeError, OSError, ValueError):
            pass  # the program stopped reading: what a refusal looks like

    def response(self, timeout):
        """The whole response, or None when the program has not ended by then;
        with the peak memory (KiB) of the process."""
        deadline = time.monotonic() + timeout
        out = b''
        fd = self.proc.stdout.fileno()
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None, None
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            out += chunk
        _, status, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        return Response(out, self.proc.returncode), usage.ru_maxrss

    def stop(self):
        if self.proc.returncode is None:
            self.proc.kill()
            self.proc.wait()
        try:
            self.proc.stdin.close()
        except (BrokenPipeError, OSError, ValueError):
            pass
        self.proc.stdout.close()


def find_lighttpd():
    """lighttpd lives in /usr/sbin, which a test's PATH may lack."""
    return shutil.which('lighttpd') or next(
        (p for p in ('/usr/sbin/lighttpd', '/usr/local/sbin/lighttpd') if os.path.exists(p)), None)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def lighttpd_conf(site_dir, server_dir, port, programs=None):
    """The demo's configuration: only the programs (PROGRAM when none are
    given) are served, as CGIs; the first is the site's front page."""
    programs = programs or (PROGRAM,)
    programs_re = '|'.join(p.replace('.', '\\.') for p in programs)
    return '\n'.join([
        'server.document-root = "%s"' % site_dir,
        'server.bind = "127.0.0.1"',
        'server.port = %d' % port,
        'server.errorlog = "%s/error.log"' % server_dir,
        'server.upload-dirs = ( "%s/upload" )' % server_dir,
        'server.compat-module-load = "disable"',
        'server.modules = ( "mod_redirect", "mod_access", "mod_cgi" )',
        'url.redirect = ( "^/$" => "/%s" )' % programs[0],
        '$HTTP["url"] !~ "^/(%s)$" {' % programs_re,
        '  url.access-deny = ( "" )',
        '}',
        # As the demo has it: this machine only.
        '$HTTP["remote-ip"] != "127.0.0.1" {',
        '  url.access-deny = ( "" )',
        '}',
        'cgi.assign = ( ".exe" => "" )',
        '',
    ])


class Server:
    """lighttpd in the foreground on a free loopback port, serving a Site."""

    def __init__(self, site, lighttpd=None, programs=None):
        lighttpd = lighttpd or find_lighttpd()
        programs = programs or (PROGRAM,)
        self.server_dir = tempfile.mkdtemp(prefix='tlvconv-httpd-')
        os.mkdir(os.path.join(self.server_dir, 'upload'))
        self.proc = None
        for _ in range(5):
            self.port = free_port()
            conf = os.path.join(self.server_dir, 'lighttpd.conf')
            with open(conf, 'w') as f:
                f.write(lighttpd_conf(site.dir, self.server_dir, self.port, programs))
            self.proc = subprocess.Popen([lighttpd, '-D', '-f', conf],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if self._wait_ready():
                break
            self.stop()
        else:
            raise RuntimeError('lighttpd did not start: ' + self.error_log())
        self.base = 'http://127.0.0.1:%d/' % self.port
        self.url = self.base + programs[0]

    def _wait_ready(self):
        # Ends when the port answers or the server exits; the limit only
        # stops a server that hangs, with room for a loaded machine.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                with socket.create_connection(('127.0.0.1', self.port), timeout=0.2):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def error_log(self):
        try:
            return open(os.path.join(self.server_dir, 'error.log'), errors='replace').read()
        except OSError:
            return ''

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc and self.proc.stderr:
            self.proc.stderr.close()
        self.proc = None

    def remove(self):
        self.stop()
        shutil.rmtree(self.server_dir, ignore_errors=True)


class LockHolder:
    """A second process that holds the status file as a running conversion does."""

    def __init__(self, helper, site):
        self.proc = subprocess.Popen([helper, site.dir], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().strip()
        if line != 'ready':
            self.release()
            raise RuntimeError('the lock helper said: ' + line)

    def release(self):
        if self.proc:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
            self.proc = None


def arguments(argv, names):
    """--name value pairs into a dict; every name is required."""
    out = {}
    it = iter(argv)
    for a in it:
        if a.startswith('--'):
            out[a[2:]] = next(it)
    missing = [n for n in names if n not in out]
    if missing:
        print('usage: %s %s' % (argv[0] if argv else 'e2e',
                                ' '.join('--%s X' % n for n in names)), file=sys.stderr)
        sys.exit(2)
    return out
