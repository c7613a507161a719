#!/usr/bin/env python3
"""The converter in a real browser: headless Chromium, driven through
chromium-driver with Selenium, clicks through index, convert, OK, finish, OK and
result behind lighttpd, checks the visible Japanese texts (so the charset is
right) and writes a screenshot of each page.

  browser_e2e.py --program P --installation DIR --screenshots DIR
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import site_e2e as e2e  # noqa: E402

ARGS = {}
CHROMIUM = '/usr/bin/chromium'
DRIVER = '/usr/bin/chromedriver'


def start_chromium(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ('--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
                 '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync',
                 '--disable-dev-shm-usage', '--window-size=1000,800',
                 '--user-data-dir=' + profile):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)


def require_browser_tools():
    """lighttpd, Chromium, its driver and Selenium, or a skip (a failure in CI)."""
    e2e.require(e2e.find_lighttpd(), 'lighttpd')
    e2e.require(os.path.exists(CHROMIUM), 'chromium')
    e2e.require(os.path.exists(DRIVER), 'chromium-driver')
    try:
        import selenium  # noqa: F401
    except ImportError:
        e2e.require(False, 'python3-selenium')


class BrowserCase(unittest.TestCase):
    """A test with headless Chromium of its own, and the way to leave a page."""

    def start_browser(self, prefix):
        from selenium.webdriver.common.by import By
        self.by = By
        self.profile = tempfile.mkdtemp(prefix=prefix)
        self.driver = start_chromium(self.profile)
        self.driver.set_page_load_timeout(60)

    def stop_browser(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def press(self, element):
        """Clicks a button that leaves the page and waits for the next one: a click
        returns before the browser has posted the form and followed the redirect."""
        from selenium.common.exceptions import WebDriverException
        from selenium.webdriver.support.ui import WebDriverWait
        old = self.driver.find_element(self.by.TAG_NAME, 'html')
        element.click()

        def left(_):
            # Stale, or (while the next document loads) not found in any.
            try:
                old.is_enabled()
                return False
            except WebDriverException:
                return True
        WebDriverWait(self.driver, 30).until(left)
        WebDriverWait(self.driver, 30).until(
            lambda d: d.execute_script('return document.readyState') == 'complete')


class InTheBrowser(BrowserCase):
    def setUp(self):
        self.site = e2e.Site(ARGS['installation'], ARGS['program'])
        self.server = e2e.Server(self.site)
        self.start_browser('tlvconv-chromium-')
        os.makedirs(ARGS['screenshots'], exist_ok=True)

    def tearDown(self):
        self.stop_browser()
        self.server.remove()
        self.site.remove()

    def page(self, shot, *texts):
        # What the user reads: the text and the buttons' labels.
        body = self.driver.execute_script(
            "return document.body.innerText + '\\n' + Array.from("
            "document.querySelectorAll('input[type=submit],input[type=button]'))"
            ".map(e => e.value).join('\\n')")
        for t in texts:
            self.assertIn(t, body, shot)
        self.assertNotIn('\ufffd', body)
        self.assertNotRegex(body, r'\$[A-Za-z_]+\$', shot + ': a template marker was left unfilled')
        self.assertEqual(self.driver.execute_script('return document.characterSet'), 'Shift_JIS')
        self.driver.save_screenshot(os.path.join(ARGS['screenshots'], shot + '.png'))

    def click(self, name):
        self.driver.find_element(self.by.NAME, name).click()

    def press_named(self, name):
        self.press(self.driver.find_element(self.by.NAME, name))

    def test_clicks_through_the_flow(self):
        d = self.driver
        d.get(self.server.url)
        self.page('1-index', 'データコンバートツール', e2e.INDEX_MARK)
        self.press(d.find_element(self.by.CSS_SELECTOR, 'input[type=submit]'))
        self.page('2-convert', e2e.CONVERT_MARK, '未')
        self.press_named('s_ok')
        self.page('3-warning', e2e.TITLE_WARNING, e2e.TEXT_CHOOSE)
        d.get(self.server.url + '?page=convv42convert')
        self.click('id')
        self.press_named('s_ok')
        self.page('4-finish', e2e.FINISH_MARK)
        self.assertTrue(d.current_url.endswith('page=convv42finish'), d.current_url)
        self.press_named('s_ok')
        self.page('5-result', e2e.TEXT_CONVERTED)
        self.assertEqual(e2e.tree_difference(self.site.data(), self.site.expected), [])
        self.press_named('s_ok')
        self.page('6-index-again', e2e.INDEX_MARK)


if __name__ == '__main__':
    ARGS.update(e2e.arguments(sys.argv, ['program', 'installation', 'screenshots']))
    require_browser_tools()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
