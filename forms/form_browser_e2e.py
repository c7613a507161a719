#!/usr/bin/env python3
"""The form parts in a real browser: a page of one part of each type, served
by a small test CGI through lighttpd and opened in headless Chromium. The test
fills every input as a person would (types, ticks, chooses, picks a date),
submits, and checks that the values the part classes read back from the
posted request are what was entered; a screenshot of the filled form lands
beside the converter's.

  form_browser_e2e.py --program P --screenshots DIR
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
PROGRAM = 'formparts.exe'
CATALOG = '\n'.join([
    'comxyear             年',
    'comxmonth            月',
    'comxday              日',
    'comxnoselectmonth    --',
    'comxnoselectday      --',
    '']).replace('\n', '\r\n').encode('cp932')

TEXT = 'a<b&"c 表ソ|ポ\\能'
AREA = ['一行目 <x>', 'second & "line" 表|']
NUMBER = '4321'
RADIO = 'ソフト|ポ'
SELECT = '能力\\開発'
CHECKBOX = '同意する'


class FormSite:
    """A directory holding the test CGI and its catalog, as lighttpd serves it."""

    def __init__(self, program):
        self.dir = tempfile.mkdtemp(prefix='tlvforms-e2e-')
        os.makedirs(os.path.join(self.dir, 'local.jp'))
        with open(os.path.join(self.dir, 'local.jp', 'com'), 'wb') as f:
            f.write(CATALOG)
        self.program = os.path.join(self.dir, PROGRAM)
        shutil.copy2(program, self.program)
        os.chmod(self.program, 0o755)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def sjis_hex(text):
    return text.encode('cp932').hex()


class FormInTheBrowser(converter_browser.BrowserCase):
    def setUp(self):
        from selenium.webdriver.support.ui import Select
        self.select = Select
        self.site = FormSite(ARGS['program'])
        self.server = e2e.Server(self.site, programs=(PROGRAM,))
        self.start_browser('tlvforms-chromium-')
        os.makedirs(ARGS['screenshots'], exist_ok=True)

    def tearDown(self):
        self.stop_browser()
        self.server.remove()
        self.site.remove()

    def named(self, name):
        return self.driver.find_element(self.by.NAME, name)

    def test_fills_in_and_submits_every_part(self):
        d = self.driver
        d.get(self.server.url)
        self.assertEqual(d.execute_script('return document.characterSet'), 'Shift_JIS')
        body = d.execute_script('return document.body.innerText')
        for caption in ('申込書 <入力>', 'すべての欄に記入してください', '氏名', '備考', '数量', '個',
                        '希望日', '同意する', RADIO, '部署'):
            self.assertIn(caption, body)
        self.assertNotIn('\ufffd', body)

        self.named('fp3').send_keys(TEXT)
        area = self.named('fp4')
        area.send_keys(AREA[0])
        area.send_keys('\n')
        area.send_keys(AREA[1])
        self.named('fp5').send_keys(NUMBER)
        self.named('yearfp6').send_keys('2024')
        self.select(self.named('monthfp6')).select_by_visible_text('3')
        self.select(self.named('dayfp6')).select_by_visible_text('15')
        self.named('fp7').click()
        d.find_element(self.by.CSS_SELECTOR, 'input[name=fp8][value="%s"]' % RADIO).click()
        self.select(self.named('fp9')).select_by_visible_text(SELECT)
        d.save_screenshot(os.path.join(ARGS['screenshots'], 'forms-filled.png'))
        self.press(self.named('s_ok'))

        lines = d.find_element(self.by.ID, 'values').text.strip().split('\n')
        got = {line.split(' ', 1)[0]: line.split(' ', 1)[1] if ' ' in line else '' for line in lines}
        self.assertEqual(got['1'], '')
        self.assertEqual(got['2'], '')
        self.assertEqual(got['3'], sjis_hex(TEXT))
        # A browser posts a text area's line ends as CR LF.
        self.assertEqual(got['4'], sjis_hex('\r\n'.join(AREA)))
        self.assertEqual(got['5'], sjis_hex(NUMBER))
        # year, month, day, the packing's code and the packed value
        self.assertEqual(got['6'], ' '.join([sjis_hex('2024'), '3', '15', '0', sjis_hex('03152024')]))
        self.assertEqual(got['7'], sjis_hex(CHECKBOX))
        self.assertEqual(got['8'], sjis_hex(RADIO))
        self.assertEqual(got['9'], sjis_hex(SELECT))
        d.save_screenshot(os.path.join(ARGS['screenshots'], 'forms-values.png'))


if __name__ == '__main__':
    ARGS.update(e2e.arguments(sys.argv, ['program', 'screenshots']))
    converter_browser.require_browser_tools()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
