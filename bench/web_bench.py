#!/usr/bin/env python3
"""The converter through lighttpd on loopback, beside a minimal C CGI.

  bench/web_bench.py [--build DIR] [--seconds N] [--connections N] [--users 1000,10000]

Prints requests per second and latency (wrk) of the index, convert and result pages
and of the fixed page of bench/web_floor.c under the same server, the ratios of the
converter's pages to that floor, and the time of a whole conversion run (the OK of
the convert page, through the web server) over installations of many users.
Not part of the test run; needs wrk, lighttpd, curl and a cc.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'converter'))
import site_e2e as e2e  # noqa: E402

PAGES = [('index', ''), ('convert', '?page=convv42convert'), ('result', '?page=convv42result')]


def wrk(url, seconds, connections):
    out = subprocess.run(['wrk', '-t1', '-c%d' % connections, '-d%ds' % seconds, '--latency', url],
                         stdout=subprocess.PIPE, check=True).stdout.decode()
    rps = float(re.search(r'Requests/sec:\s+([\d.]+)', out).group(1))
    lat = {p: m for p, m in re.findall(r'^\s+(50|90|99)%\s+(\S+)', out, re.M)}
    errors = re.search(r'Non-2xx or 3xx responses: (\d+)', out)
    return rps, lat, int(errors.group(1)) if errors else 0


def floor_site(work):
    d = os.path.join(work, 'floor')
    os.makedirs(d)
    program = os.path.join(d, e2e.PROGRAM)
    subprocess.run(['cc', '-O2', '-o', program, os.path.join(ROOT, 'bench', 'web_floor.c')], check=True)

    class FloorSite:
        dir = d
    return FloorSite()


def many_users(site, count):
    """Replaces the sample's users by count users of the old version's kind 1
    (an old user/<id>/setting), the start that gives a run the most to do."""
    user = os.path.join(site.dir, 'data', 'user')
    setting = open(os.path.join(user, '1', 'setting'), 'rb').read()
    info = open(os.path.join(user, '1', 'info'), 'rb').read()
    for entry in os.listdir(user):
        p = os.path.join(user, entry)
        if entry.isdigit():
            shutil.rmtree(p)
    lines = ['object 1', '_lastid=%d' % count] + ['_item=%d' % i for i in range(1, count + 1)] + ['end', '']
    with open(os.path.join(user, 'index'), 'wb') as f:
        f.write('\r\n'.join(lines).encode())
    for i in range(1, count + 1):
        d = os.path.join(user, str(i))
        os.makedirs(d)
        with open(os.path.join(d, 'info'), 'wb') as f:
            f.write(info.replace(b'UserID=yamada', b'UserID=user%d' % i))
        with open(os.path.join(d, 'setting'), 'wb') as f:
            f.write(setting)


def timed_run(server):
    start = time.monotonic()
    r = subprocess.run(['curl', '-sS', '-o', '/dev/null', '-w', '%{http_code}', '--max-time', '3600',
                        '--data', 'cmd=convv42cmdconvert&s_ok=1&id=1&lc=tlvconvv42.exe%3F', server.url],
                       stdout=subprocess.PIPE, check=True)
    return time.monotonic() - start, r.stdout.decode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'))
    ap.add_argument('--seconds', type=int, default=5)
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
        floor_server = e2e.Server(floor_site(work))
        try:
            floor_rps, floor_lat, _ = wrk(floor_server.url, a.seconds, a.connections)
        finally:
            floor_server.remove()
        print('%-10s %10s %9s %9s %9s %8s' % ('page', 'req/s', 'p50', 'p90', 'p99', 'floor x'))
        print('%-10s %10.1f %9s %9s %9s %8s' % ('C floor', floor_rps, floor_lat.get('50'),
                                                 floor_lat.get('90'), floor_lat.get('99'), '1.00'))
        site = e2e.Site(installation, program)
        server = e2e.Server(site)
        try:
            for name, query in PAGES:
                rps, lat, errors = wrk(server.url + query, a.seconds, a.connections)
                note = '  (%d error responses)' % errors if errors else ''
                print('%-10s %10.1f %9s %9s %9s %8.2f%s' % (name, rps, lat.get('50'), lat.get('90'),
                                                            lat.get('99'), floor_rps / rps, note))
        finally:
            server.remove()
            site.remove()
        for count in [int(c) for c in a.users.split(',') if c]:
            site = e2e.Site(installation, program)
            many_users(site, count)
            server = e2e.Server(site)
            try:
                seconds, code = timed_run(server)
                print('run over %6d users: %8.2f s (HTTP %s)' % (count, seconds, code))
            finally:
                server.remove()
                site.remove()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
