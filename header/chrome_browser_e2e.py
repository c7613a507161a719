#!/usr/bin/env python3
"""The page chrome in a real browser: the test site program behind lighttpd,
headless Chromium with a real session cookie. The test page shows the header
band and the indicator bar; the whereabouts selector posts and the place is
stored (read back with datafile.py); the header search posts and the search
program answers with the keywords. Screenshots go beside the converter's.

  chrome_browser_e2e.py --helper P --screenshots DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'converter'))
import site_e2e as e2e  # noqa: E402
import browser_e2e  # noqa: E402

ARGS = {}
PROGRAMS = ('tlvn.exe', 'tlvsearch.exe')
USER = '3'
KEYWORDS = '会議 <b>&'


def find_datafile_tool():
    """The independent reader of data files lies beside the source tree."""
    root = os.path.dirname(HERE)
    for rel in ('../shared/tools/datafile.py', '../../shared/tools/datafile.py'):
        path = os.path.normpath(os.path.join(root, rel))
        if os.path.exists(path):
            return path
    return None


class ChromeSite:
    """A throw-away installation written by the test site program, which
    serves it under both program names."""

    def __init__(self, helper):
        self.dir = tempfile.mkdtemp(prefix='tlvheader-e2e-')
        subprocess.run([helper, 'setup', self.dir], check=True, timeout=30)
        for name in PROGRAMS:
            target = os.path.join(self.dir, name)
            shutil.copy2(helper, target)
            os.chmod(target, 0o755)
        out = subprocess.run([helper, 'login', self.dir, USER], check=True, timeout=30,
                             stdout=subprocess.PIPE).stdout
        self.session_key = out.decode('ascii').strip()

    def record(self, rel):
        """The first record of a data file as datafile.py reads it: key -> value."""
        path = os.path.join(self.dir, 'data', rel)
        check = subprocess.run([sys.executable, ARGS['datafile'], 'check', path],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        if check.returncode != 0:
            raise AssertionError(rel + ' is not in canonical form: ' + check.stdout.decode(errors='replace'))
        dump = subprocess.run([sys.executable, ARGS['datafile'], 'dump', path], check=True,
                              stdout=subprocess.PIPE, timeout=30).stdout
        records = json.loads(dump)
        return {k: v for k, v in records[0]['fields']}

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class ChromeInTheBrowser(browser_e2e.BrowserCase):
    def setUp(self):
        self.site = ChromeSite(ARGS['helper'])
        self.server = e2e.Server(self.site, programs=PROGRAMS)
        self.start_browser('tlvheader-chromium-')
        os.makedirs(ARGS['screenshots'], exist_ok=True)

    def tearDown(self):
        self.stop_browser()
        self.server.remove()
        self.site.remove()

    def log_in(self):
        # A cookie belongs to the site: a page of it is open first (refused, as
        # everything but the programs is).
        self.driver.get(self.server.base + 'nothing')
        self.driver.add_cookie({'name': 'User', 'value': self.site.session_key, 'path': '/'})

    def find(self, name):
        return self.driver.find_element(self.by.NAME, name)

    def chrome_shown(self, shot):
        """The band (office and user names, search box, logout link) and the bar
        (whereabouts selector, indicators) are there and visible."""
        d = self.driver
        body = d.find_element(self.by.TAG_NAME, 'body').text
        for text in ('A&B <Office>', 'User3', 'Logout', 'Settings', 'M<memo>', 'M<forum>', 'M<enq>', 'Where'):
            self.assertIn(text, body, shot)
        for name in ('hsearch', 'hmodule', 's_hsearch', 'hplace', 'hmemomod'):
            self.assertTrue(self.find(name).is_displayed(), shot + ': ' + name)
        self.assertNotIn('\ufffd', body)
        self.assertEqual(d.execute_script('return document.characterSet'), 'Shift_JIS')
        d.save_screenshot(os.path.join(ARGS['screenshots'], 'header-' + shot + '.png'))

    def selected_place(self):
        from selenium.webdriver.support.ui import Select
        return Select(self.find('hplace')).first_selected_option.text

    def test_band_bar_whereabouts_and_search(self):
        from selenium.webdriver.support.ui import Select
        d = self.driver
        self.log_in()
        d.get(self.server.url + '?page=hdtest')
        self.chrome_shown('1-page')
        self.assertEqual(self.selected_place(), 'Out')
        self.assertEqual(d.find_element(self.by.ID, 'body').text, 'Test page of the chrome')

        Select(self.find('hplace')).select_by_visible_text('Left')
        self.press(self.find('hmemomod'))
        self.assertIn('page=hdtest', d.current_url)
        self.chrome_shown('2-whereabouts')
        self.assertEqual(self.selected_place(), 'Left')
        where = self.site.record('user/%s/memo/where' % USER)
        self.assertEqual((where.get('where'), where.get('wmode')), ('Left', '2'), where)

        self.find('hsearch').send_keys(KEYWORDS)
        Select(self.find('hmodule')).select_by_visible_text('All')
        self.press(self.find('s_hsearch'))
        self.assertIn('/tlvsearch.exe?cmd=searchalldisp', d.current_url)
        self.chrome_shown('3-search')
        answer = d.find_element(self.by.ID, 'keywords')
        self.assertEqual(answer.text, KEYWORDS)
        self.assertEqual(answer.find_elements(self.by.TAG_NAME, 'b'), [], 'the keywords are text, not markup')
        # The handover is read once.
        d.refresh()
        self.assertEqual(d.find_element(self.by.ID, 'keywords').text, '')

    def test_guest_sees_no_selector_and_cannot_store(self):
        d = self.driver
        d.get(self.server.url + '?page=hdtest')
        self.assertEqual(d.find_elements(self.by.NAME, 'hplace'), [])
        self.assertTrue(self.find('hsearch').is_displayed())
        before = self.site.record('user/%s/memo/where' % USER)
        d.execute_script(
            "var f = document.forms[0];"
            "for (const [n, v] of [['hplace', 'In'], ['hmemomod', 'Set']]) {"
            "  var i = document.createElement('input'); i.type = 'hidden'; i.name = n; i.value = v;"
            "  f.appendChild(i); }")
        self.press(d.find_element(self.by.NAME, 's_hsearch'))
        self.assertEqual(self.site.record('user/%s/memo/where' % USER), before)


if __name__ == '__main__':
    ARGS.update(e2e.arguments(sys.argv, ['helper', 'screenshots']))
    ARGS['datafile'] = find_datafile_tool()
    e2e.require(ARGS['datafile'], 'datafile.py')
    browser_e2e.require_browser_tools()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
