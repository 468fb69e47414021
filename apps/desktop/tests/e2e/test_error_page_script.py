"""The error page's script and texts, in a bare WebKit view (no shell): languages, the
failure and conflict forms, plain-text errors and the busy state after a click."""

import json
import os
import subprocess
import sys
import unittest

from harness import SOURCE_ROOT, E2ETestCase

PAGE = os.path.join(SOURCE_ROOT, "apps", "desktop", "page", "index.html")
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_probe.py")

FAILURE_EN = "Vortle couldn't start its engine"
FAILURE_ZH = "Vortle 没能启动引擎"
CONFLICT_EN = "Another Vortle engine is running"
CONFLICT_ZH = "另一个 Vortle 引擎正在运行"


class ErrorPageScriptTest(E2ETestCase):
    def probe(self, cases):
        done = subprocess.run([sys.executable, "-B", PROBE], env=self.session.base_env(),
                              input=json.dumps({"page": PAGE, "cases": cases}),
                              capture_output=True, text=True, timeout=180)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        results = json.loads(done.stdout.strip().splitlines()[-1])
        self.assertEqual(len(results), len(cases), done.stderr[-3000:])
        return results

    def test_forms_and_languages(self):
        # (query, navigator.language, heading, Chinese, conflict form, detail)
        cases = [
            ("?error=oops&lang=en", "zh-CN", FAILURE_EN, False, False, "oops"),
            ("?error=x&lang=zh&stop=1", "en-US", CONFLICT_ZH, True, True, "x"),
            ("?lang=en&stop=1", "zh", CONFLICT_EN, False, True, ""),
            ("?error=e&lang=en&stop=true", None, FAILURE_EN, False, False, "e"),
            ("?error=e&lang=en&stop=0", None, FAILURE_EN, False, False, "e"),
            ("?lang=fr", "zh-TW", FAILURE_ZH, True, False, ""),
            ("", "ZH", FAILURE_ZH, True, False, ""),
            ("", "zh", FAILURE_ZH, True, False, ""),
            ("", "en-US", FAILURE_EN, False, False, ""),
            ("", "zh_CN", FAILURE_EN, False, False, ""),
            ("", "", FAILURE_EN, False, False, ""),
            ("?error=a+b%2Bc&lang=en", None, FAILURE_EN, False, False, "a b+c"),
            ("?error=%3Cb%3Ebold%3C%2Fb%3E&lang=en", None, FAILURE_EN, False, False,
             "<b>bold</b>"),
        ]
        results = self.probe([{"query": q, "language": lang} for q, lang, *_ in cases])
        for (query, language, heading, zh, conflict, detail), result in zip(cases, results):
            with self.subTest(query=query, language=language):
                page = result["before"]
                self.assertEqual(page["heading"], heading)
                self.assertEqual(page["lang"], "zh-CN" if zh else "en")
                self.assertEqual(page["title"], "Vortle")
                self.assertEqual(page["detail"], detail)
                self.assertEqual(page["prose"], conflict)
                self.assertEqual(page["stopShown"], conflict)
                self.assertEqual(page["order"], ["stop", "retry"])
                self.assertEqual(page["retry"], "重试" if zh else "Try again")
                if conflict:
                    self.assertEqual(page["stop"], "停止旧引擎并启动" if zh else
                                     "Stop other engine & launch")
                self.assertEqual(page["minimize"], ["最小化"] * 2 if zh else ["Minimize"] * 2)
                self.assertEqual(page["close"], ["关闭"] * 2 if zh else ["Close"] * 2)
                self.assertFalse(page["captionShown"])
                self.assertTrue(page["captionDragRegion"])
                self.assertFalse(page["stopDisabled"] or page["retryDisabled"])
                self.assertEqual(result["navigations"], [])

    def test_buttons_turn_busy_and_navigate_once(self):
        cases = [
            ("?error=x&lang=en", "retry", "retry", "Trying again…", "retry://"),
            ("?error=x&lang=zh", "retry", "retry", "正在重试…", "retry://"),
            ("?error=x&lang=en&stop=1", "stop", "stop", "Stopping…", "stop-and-retry://"),
            ("?error=x&lang=zh&stop=1", "stop", "stop", "正在停止…", "stop-and-retry://"),
        ]
        results = self.probe([{"query": q, "language": None, "click": c} for q, c, *_ in cases])
        for (query, _, label_of, label, target), result in zip(cases, results):
            with self.subTest(query=query):
                after = result["after"]
                self.assertTrue(after["stopDisabled"])
                self.assertTrue(after["retryDisabled"])
                self.assertEqual(after[label_of], label)
                self.assertEqual([n.rstrip("/") for n in result["navigations"]],
                                 [target.rstrip("/")])


if __name__ == "__main__":
    unittest.main()
