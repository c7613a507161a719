#!/usr/bin/env python3
"""The converter's pages beside a minimal C CGI, executed directly and through lighttpd.

  bench/web_bench.py [--build DIR] [--pairs N] [--rounds N] [--seconds N]
                     [--connections N] [--users 1000,10000]

For each of the index, convert, finish and result pages and for the fixed page of
bench/web_floor.c (the floor of a CGI request):
- executed directly as a web server runs a CGI (bench/exec_pairs.c: the two programs
  alternately, standard output a pipe), the median times and the median of the pairs'
  ratios;
- through lighttpd on loopback with wrk, both sites served at once and measured in
  alternating rounds, the requests per second and the median of the rounds' ratios.
Each page is held to at most 1.3 times the floor. Then the time of a whole conversion
run (the OK of the convert page, through the web server) over installations of many
users (--users; empty skips it). Not part of the test run; needs wrk, lighttpd, curl
and a cc.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'converter'))
import site_e2e as e2e  # noqa: E402

PAGES = [('index', ''), ('convert', 'page=convv42convert'), ('finish', 'page=convv42finish'),
         ('result', 'page=convv42result')]
LIMIT = 1.3


def compile_c(source, target):
    subprocess.run(['cc', '-O2', '-o', target, os.path.join(ROOT, 'bench', source)], check=True)


def wrk(url, seconds, connections):
    out = subprocess.run(['wrk', '-t1', '-c%d' % connections, '-d%ds' % seconds, url],
                         stdout=subprocess.PIPE, check=True).stdout.decode()
    rps = float(re.search(r'Requests/sec:\s+([\d.]+)', out).group(1))
    errors = re.search(r'Non-2xx or 3xx responses: (\d+)', out)
    return rps, int(errors.group(1)) if errors else 0


def floor_site(work):
    d = os.path.join(work, 'floor')
    os.makedirs(d)
    compile_c('web_floor.c', os.path.join(d, e2e.PROGRAM))

    class FloorSite:
        dir = d
    return FloorSite()


def cgi_env(site_dir, program, query):
    env = {k: v for k, v in os.environ.items() if k in ('PATH', 'TZ')}
    env.update({
        'GATEWAY_INTERFACE': 'CGI/1.1', 'SERVER_PROTOCOL': 'HTTP/1.1', 'SERVER_SOFTWARE': 'lighttpd/1.4',
        'SERVER_NAME': '127.0.0.1', 'SERVER_PORT': '80', 'REMOTE_ADDR': '127.0.0.1',
        'HTTP_USER_AGENT': 'Mozilla/5.0 (X11; Linux x86_64) bench', 'REQUEST_METHOD': 'GET',
        'QUERY_STRING': query, 'SCRIPT_NAME': '/' + e2e.PROGRAM, 'SCRIPT_FILENAME': program,
        'DOCUMENT_ROOT': site_dir,
    })
    return env


def direct(exec_pairs, pairs, floor, program, site_dir, query):
    """Median microseconds of the floor and the page, and the median ratio."""
    out = subprocess.run([exec_pairs, str(pairs), floor, program], env=cgi_env(site_dir, program, query),
                         cwd=site_dir, stdout=subprocess.PIPE, check=True).stdout.decode()
    v = dict(kv.split('=') for kv in out.split())
    return float(v['a_us']), float(v['b_us']), float(v['ratio'])


def through_server(floor_url, page_url, rounds, seconds, connections):
    """Median requests per second of the floor and the page, the median ratio, errors."""
    floor_rps, page_rps, ratios, errors = [], [], [], 0
    for i in range(rounds):
        # Alternate which goes first, so neither always follows the other.
        if i % 2 == 0:
            f, _ = wrk(floor_url, seconds, connections)
            p, e = wrk(page_url, seconds, connections)
        else:
            p, e = wrk(page_url, seconds, connections)
            f, _ = wrk(floor_url, seconds, connections)
        floor_rps.append(f)
        page_rps.append(p)
        ratios.append(f / p)
        errors += e
    return statistics.median(floor_rps), statistics.median(page_rps), statistics.median(ratios), errors


def timed_run(server):
    start = time.monotonic()
    # The program's own form says where it comes from; a run is refused without.
    r = subprocess.run(['curl', '-sS', '-o', '/dev/null', '-w', '%{http_code}', '--max-time', '3600',
                        '-H', 'Origin: ' + server.base.rstrip('/'),
                        '--data', 'cmd=convv42cmdconvert&s_ok=1&id=1&lc=tlvconvv42.exe%3F', server.url],
                       stdout=subprocess.PIPE, check=True)
    return time.monotonic() - start, r.stdout.decode()


def verdict(ratio):
    return 'ok' if ratio <= LIMIT else 'OVER %.1f' % LIMIT


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'))
    ap.add_argument('--pairs', type=int, default=200, help='direct executions of each program per page')
    ap.add_argument('--rounds', type=int, default=5, help='alternating wrk rounds per page')
    ap.add_argument('--seconds', type=int, default=2, help='length of one wrk round')
    ap.add_argument('--connections', type=int, default=4)
    ap.add_argument('--users', default='1000,10000')
    a = ap.parse_args()
    program = next((p for p in (os.path.join(a.build, 'converter', n) for n in ('tlvconvv42.exe', 'tlvconvv42'))
                    if os.path.exists(p)), None)
    if not program:
        sys.exit('web_bench: build the program first (%s/converter/tlvconvv42)' % a.build)
    installation = os.path.join(a.build, 'installation')
    work = tempfile.mkdtemp(prefix='tlvconv-bench-')
    try:
        exec_pairs = os.path.join(work, 'exec_pairs')
        compile_c('exec_pairs.c', exec_pairs)
        floor = floor_site(work)
        floor_program = os.path.join(floor.dir, e2e.PROGRAM)
        site = e2e.Site(installation, program)
        floor_server = e2e.Server(floor)
        server = e2e.Server(site)
        try:
            print('executed directly (median of %d pairs)' % a.pairs)
            print('%-8s %10s %10s %8s' % ('page', 'floor us', 'page us', 'floor x'))
            for name, query in PAGES:
                f, p, ratio = direct(exec_pairs, a.pairs, floor_program, site.program, site.dir, query)
                print('%-8s %10.0f %10.0f %8.2f  %s' % (name, f, p, ratio, verdict(ratio)))
            print('\nthrough lighttpd with wrk (-c%d, median of %d rounds of %d s)'
                  % (a.connections, a.rounds, a.seconds))
            print('%-8s %10s %10s %8s' % ('page', 'floor r/s', 'page r/s', 'floor x'))
            for name, query in PAGES:
                url = server.url + ('?' + query if query else '')
                f, p, ratio, errors = through_server(floor_server.url, url, a.rounds, a.seconds, a.connections)
                note = '  (%d error responses)' % errors if errors else ''
                print('%-8s %10.1f %10.1f %8.2f  %s%s' % (name, f, p, ratio, verdict(ratio), note))
        finally:
            server.remove()
            floor_server.remove()
            site.remove()
        for count in [int(c) for c in a.users.split(',') if c]:
            site = e2e.Site(installation, program)
            e2e.many_users(site, count)
            server = e2e.Server(site)
            try:
                seconds, code = timed_run(server)
                print('run over %6d users through the server: %8.2f s (HTTP %s)' % (count, seconds, code))
            finally:
                server.remove()
                site.remove()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
