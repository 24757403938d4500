#!/usr/bin/env python3
"""scripts/check-layers on small source trees made for each case: what it must let through, and
each kind of fault it must name, with the offending file and include."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check-layers")

# (case, files of the tree under src/, expected exit code, a line the output must hold)
CASES = [
    ("includes downwards and within a folder pass",
     {"devicelink/link.h": "", "jobs/job.h": '#include "devicelink/link.h"\n',
      "jobs/job.cpp": '#include "jobs/job.h"\n#include <vector>\n',
      "app/frame.cpp": '#include <wx/frame.h>\n#include "jobs/job.h"\n'},
     0, "includes between folders checked: none upwards, no cycles"),
    ("an include from a layer above fails",
     {"devicelink/link.cpp": '#include <vector>\n#include "jobs/job.h"\n', "jobs/job.h": ""},
     1, 'src/devicelink/link.cpp:2: includes "jobs/job.h": jobs/ is in a layer above devicelink/'),
    ("two folders of one layer that include each other fail",
     {"settings/rules.h": '#include "wspr/plan.h"\n',
      "wspr/plan.h": '#include "settings/rules.h"\n'},
     1, "include cycle between folders: settings -> wspr -> settings"),
    ("a wx include outside the GUI folders fails",
     {"settings/rules.cpp": "#include <wx/string.h>\n"},
     1, "src/settings/rules.cpp:1: includes <wx/...>, but src/settings/ is not GUI code"),
    ("the command line including GUI code fails",
     {"cli/main.cpp": '#include "widgets/panel.h"\n', "widgets/panel.h": ""},
     1, 'src/cli/main.cpp:1: includes "widgets/panel.h": cli/ must not depend on wxWidgets code'),
    ("a folder in no layer fails",
     {"extras/thing.h": ""},
     1, "src/extras/ is in no layer"),
    ("an include of a folder in no layer fails",
     {"jobs/job.cpp": '#include "sim/device.h"\n'},
     1, 'src/jobs/job.cpp:1: includes "sim/device.h", which is outside the layers'),
]


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for case, files, expected_code, expected_line in CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as root:
                for name, text in files.items():
                    path = os.path.join(root, name)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w", encoding="utf-8") as out:
                        out.write(text)
                run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True,
                                     text=True, timeout=60)
                output = run.stdout + run.stderr
                self.assertEqual(run.returncode, expected_code, output)
                self.assertIn(expected_line, output)


if __name__ == "__main__":
    unittest.main()
