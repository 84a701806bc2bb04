#!/usr/bin/python3
"""Production indexes written by dbup's engine read by Perl's XBase::Index,
and indexes of other writers read by dbup's engine, compared key by key.

Run as: index_compat_test.py. Exits 77 when Perl's XBase is not installed.
"""
import datetime
import decimal
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

DBFTOOL = os.environ.get("DBFTOOL", "")
PERL = os.environ.get("DBUP_PERL", "") or shutil.which("perl") or ""
HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.environ.get("DBUP_SHARED_DIR") or os.path.join(
    os.environ.get("DBUP_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE))), "..", "shared")
SAMPLES = os.path.join(SHARED, "samples")

HAVE_PERL_XBASE = bool(PERL) and subprocess.run(
    [PERL, "-MXBase::Index", "-MJSON::PP", "-e", "1"], capture_output=True).returncode == 0

SCHEMA = {
    "language_driver": 0x57,
    "fields": [
        {"name": "CLAIM", "type": "N", "length": 10},
        {"name": "TYPE", "type": "C", "length": 2},
        {"name": "NAME", "type": "C", "length": 20},
        {"name": "AMT", "type": "N", "length": 10, "decimals": 2},
        {"name": "DUE", "type": "D"},
    ],
    "tags": [
        {"name": "CLM_ALL", "expression": "STR(CLAIM,10)+TYPE"},
        {"name": "NAME", "expression": "UPPER(NAME)"},
        {"name": "AMT", "expression": "AMT"},
        {"name": "DUE", "expression": "DUE"},
        {"name": "LIVE_DUE", "expression": "DTOS(DUE)+NAME", "for": ".NOT. DELETED()"},
        {"name": "UNAME", "expression": "NAME", "unique": True},
        {"name": "DAMT", "expression": "AMT", "descending": True},
    ],
}


def decode_numeric(raw):
    digits = "".join("%02x" % b for b in raw[2:12]).rstrip("0")
    if not digits or set(digits) == {"0"}:
        return decimal.Decimal(0)
    exponent = raw[0] - 0x34
    value = decimal.Decimal("0." + digits).scaleb(exponent)
    return -value if raw[1] & 0x80 else value


def decode_date(raw):
    jdn = struct.unpack("<d", raw)[0]
    if jdn == 0:
        return ""
    return datetime.date.fromordinal(int(jdn) - 1721425).strftime("%Y%m%d")


def run(*args, stdin=None, check=True):
    result = subprocess.run([DBFTOOL, *args], input=stdin, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError("dbftool %s failed: %s%s" % (args, result.stdout, result.stderr))
    return result


def our_keys(table, tag):
    out = run("keys", table, "--tag", tag).stdout
    return [json.loads(line, parse_float=decimal.Decimal) for line in out.splitlines()]


def perl_index(mdx):
    result = subprocess.run([PERL, os.path.join(HERE, "index_read.pl"), mdx],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("Perl could not read %s: %s" % (mdx, result.stderr))
    return json.loads(result.stdout)


def foreign_keys():
    """(value, writer, key bytes) of other writers' numeric keys, as the C++
    tests list them in tests/xbase_index/foreign_keys.h."""
    path = os.path.join(os.path.dirname(HERE), "xbase_index", "foreign_keys.h")
    with open(path) as f:
        rows = re.findall(r'\{"([^"]+)", "([^"]+)", "([0-9A-F ]+)"\}', f.read())
    if not rows:
        raise AssertionError("no keys found in " + path)
    return [(value, writer, bytes.fromhex(hexkey)) for value, writer, hexkey in rows]


def leaf_entries(mdx_bytes, tag_index=0):
    """Offsets of (recno, key) of every entry of a one-leaf tag, key length 12."""
    u32 = lambda at: struct.unpack_from("<I", mdx_bytes, at)[0]
    leaf = u32(u32(544 + 32 * tag_index) * 512) * 512
    count = u32(leaf)
    assert u32(leaf + 8 + 16 * count) == 0, "not a leaf"
    return [(u32(leaf + 8 + 16 * i), leaf + 12 + 16 * i) for i in range(count)]


class IndexCompat(unittest.TestCase):
    def setUp(self):
        if not HAVE_PERL_XBASE or not DBFTOOL:
            self.skipTest("Perl XBase or dbftool not available")
        self.dir = tempfile.mkdtemp(prefix="dbup-index-compat-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def assertSameAsPerl(self, table, mdx, types):
        perl = perl_index(mdx)
        self.assertEqual(sorted(perl["tags"]), sorted(types))
        for tag, kind in types.items():
            ours = our_keys(table, tag)
            theirs = perl["entries"][tag]
            self.assertEqual([e["recno"] for e in ours], [r for r, _ in theirs], tag)
            for mine, (recno, hexkey) in zip(ours, theirs):
                raw = bytes.fromhex(hexkey)
                if kind == "N":
                    self.assertEqual(decimal.Decimal(str(mine["key"])), decode_numeric(raw), tag)
                elif kind == "D":
                    self.assertEqual(mine["key"], decode_date(raw), tag)
                else:
                    self.assertEqual(mine["key"], raw.decode("latin-1"), tag)

    def test_our_indexes_read_by_perl_after_maintenance_and_rebuild(self):
        table = os.path.join(self.dir, "claims.dbf")
        schema = os.path.join(self.dir, "schema.json")
        with open(schema, "w") as f:
            json.dump(SCHEMA, f)
        run("create", table, "--schema", schema)
        rng = random.Random(5)
        names = ["Miller", "Adams", "adams", "Baker", "Zoë", "", "Ng", "O'Brien"]
        lines = []
        for i in range(2500):
            rec = {"CLAIM": rng.randrange(-50, 900), "TYPE": rng.choice(["A", "B", ""]),
                   "NAME": rng.choice(names) + str(rng.randrange(40)),
                   "AMT": rng.randrange(-100000, 100000) / 100,
                   "DUE": None if rng.random() < 0.1 else
                   (datetime.date(1990, 1, 1) + datetime.timedelta(rng.randrange(15000))).strftime("%Y%m%d"),
                   "_deleted": rng.random() < 0.1}
            lines.append(json.dumps(rec))
        # Half appended to the empty indexed table in one run, half in small
        # batches: keys go in one by one and the trees split as they grow.
        run("append", table, stdin="\n".join(lines[:1250]) + "\n")
        for start in range(1250, 2500, 250):
            run("append", table, stdin="\n".join(lines[start:start + 250]) + "\n")
        mdx = os.path.join(self.dir, "claims.mdx")
        types = {"CLM_ALL": "C", "NAME": "C", "AMT": "N", "DUE": "D", "LIVE_DUE": "C",
                 "UNAME": "C", "DAMT": "N"}
        self.assertSameAsPerl(table, mdx, types)
        self.assertEqual(run("check", table, check=False).returncode, 0)
        run("reindex", table)
        self.assertSameAsPerl(table, mdx, types)
        run("pack", table)
        self.assertSameAsPerl(table, mdx, types)
        live = len(run("dump", table).stdout.splitlines())
        self.assertEqual(len(our_keys(table, "AMT")), live)  # nothing deleted is left
        self.assertEqual(run("check", table, check=False).returncode, 0)

    def test_check_finds_records_changed_behind_the_index(self):
        table = os.path.join(self.dir, "small.dbf")
        schema = os.path.join(self.dir, "schema.json")
        with open(schema, "w") as f:
            json.dump({"fields": [{"name": "NAME", "type": "C", "length": 8}],
                       "tags": [{"name": "NAME", "expression": "NAME"}]}, f)
        run("create", table, "--schema", schema)
        run("append", table, stdin='{"NAME": "Adams"}\n{"NAME": "Baker"}\n')
        self.assertEqual(run("check", table, check=False).returncode, 0)
        # Another program changes record 2 without keeping the index up.
        with open(table, "r+b") as f:
            data = f.read()
            at = data.rindex(b"Baker")
            f.seek(at)
            f.write(b"Abbot")
        result = run("check", table, check=False)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("tag NAME", result.stdout)
        self.assertIn('the record\'s key is "Abbot   "', result.stdout)
        run("reindex", table)
        self.assertEqual(run("check", table, check=False).returncode, 0)
        self.assertEqual([k["key"] for k in our_keys(table, "NAME")], ["Abbot   ", "Adams   "])

    def test_sample_indexes_read_alike_check_and_survive_reindex(self):
        if not os.path.isdir(SAMPLES):
            self.skipTest("shared samples absent")
        cases = [("tdbf/current", "TDBF_DEMO.DBF", "tdbf_demo.mdx", {"ID": "C"}),
                 ("tdbf/current", "disco.DBF", "disco.mdx", {"AUTHOR": "C"}),
                 ("tdbf/old-683e037", "TDBF_DEMO.DBF", "tdbf_demo.mdx", {"ID": "C"}),
                 ("tdbf/old-683e037", "disco.DBF", "disco.mdx", {"AUTHOR": "C"})]
        for folder, dbf, mdx, types in cases:
            with self.subTest(folder=folder, table=dbf):
                work = os.path.join(self.dir, folder.replace("/", "_") + dbf)
                shutil.copytree(os.path.join(SAMPLES, folder), work)
                for name in os.listdir(work):
                    os.chmod(os.path.join(work, name), 0o644)
                table, index = os.path.join(work, dbf), os.path.join(work, mdx)
                self.assertSameAsPerl(table, index, types)
                self.assertEqual(run("check", table, check=False).returncode, 0)
                run("reindex", table)
                self.assertSameAsPerl(table, index, types)
                self.assertEqual(run("check", table, check=False).returncode, 0)

    def test_header_only_sample_is_reported_not_misread(self):
        folder = os.path.join(SAMPLES, "xbasej", "odd-truncated-mdx")
        if not os.path.isdir(folder):
            self.skipTest("shared samples absent")
        work = os.path.join(self.dir, "xbasej")
        shutil.copytree(folder, work)
        result = run("check", os.path.join(work, "test.dbf"), check=False)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("index file has 544 bytes", result.stdout)
        self.assertIn("no tags", result.stdout)

    def test_other_writers_numeric_keys_check_and_order_alike(self):
        # Our index with every key swapped for another writer's form of the
        # same value (digit counts, zeros): check finds nothing, and Perl's
        # XBase::Index walks it in the order our engine does, also after our
        # engine inserted its own keys among theirs.
        table = os.path.join(self.dir, "amounts.dbf")
        schema = os.path.join(self.dir, "schema.json")
        with open(schema, "w") as f:
            json.dump({"fields": [{"name": "AMT", "type": "N", "length": 14, "decimals": 2}],
                       "tags": [{"name": "AMT", "expression": "AMT"}]}, f)
        run("create", table, "--schema", schema)
        rows = foreign_keys()
        run("append", table, stdin="".join(
            json.dumps({"AMT": float(value)}) + "\n" for value, _, _ in rows))
        mdx = os.path.join(self.dir, "amounts.mdx")
        with open(mdx, "rb") as f:
            data = bytearray(f.read())
        for recno, at in leaf_entries(data):
            data[at:at + 12] = rows[recno - 1][2]
        with open(mdx, "wb") as f:
            f.write(data)
        stored = {bytes.fromhex(k) for _, k in perl_index(mdx)["entries"]["AMT"]}
        self.assertEqual(stored, {key for _, _, key in rows})  # the swap took
        result = run("check", table, check=False)
        self.assertEqual((result.returncode, result.stdout), (0, "ok\n"))
        self.assertSameAsPerl(table, mdx, {"AMT": "N"})

        run("append", table, stdin="".join(json.dumps({"AMT": v}) + "\n"
                                           for v in (0, -100, 815, 20.5, 0.04, -0.5)))
        self.assertSameAsPerl(table, mdx, {"AMT": "N"})
        values = [decode_numeric(bytes.fromhex(k)) for _, k in perl_index(mdx)["entries"]["AMT"]]
        self.assertEqual(values, sorted(values))
        self.assertEqual(run("check", table, check=False).returncode, 0)

        # A key that really differs from its record is still found.
        with open(mdx, "rb") as f:
            data = bytearray(f.read())
        recno, at = leaf_entries(data)[0]
        data[at:at + 12] = bytes.fromhex("37 0D 81 50 00 00 00 00 00 00 00 00")  # 815
        with open(mdx, "wb") as f:
            f.write(data)
        result = run("check", table, check=False)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("record %d, key 815)" % recno, result.stdout)

    def test_check_on_every_sample_table(self):
        # What check says of each real table: sound ones pass; the faults
        # listed are the real ones (see the samples' PROVENANCE.md).
        if not os.path.isdir(SAMPLES):
            self.skipTest("shared samples absent")
        expected = {
            "ndbfreaderex/BDE_TEST_4_512.dbf": (0, []),
            "ndbfreaderex/BDE_TEST_4_64.dbf": (0, []),
            "ndbfreaderex/BDE_TEST_7_1024.dbf": (2, ["cannot check", "dBASE 7"]),
            "ndbfreaderex/BDE_TEST_7_2048.dbf": (2, ["cannot check", "dBASE 7"]),
            "ndbfreaderex/TEST4D.DBF": (0, []),
            "tdbf/current/TDBF_DEMO.DBF": (0, []),
            "tdbf/current/disco.DBF": (0, []),
            "tdbf/memo/DBASE3+.dbf": (0, []),
            "tdbf/memo/DBASE4.dbf": (0, []),
            "tdbf/memo/DBASEWIN.dbf": (0, []),
            "tdbf/memo/VisualDBase.dbf": (0, []),
            "tdbf/memo/table1.DBF": (0, []),
            "tdbf/old-683e037/TDBF_DEMO.DBF": (0, []),
            "tdbf/old-683e037/disco.DBF": (0, []),
            "xbasej/odd-truncated-mdx/test.dbf": (1, [
                "note: 1 stray byte(s) after the last record, before the end-of-file byte",
                "the index file has 544 bytes; its header counts 4 pages of 512",
                "note: the production index has no tags",
                "1 problem(s) found"]),
        }
        found = sorted(os.path.relpath(os.path.join(folder, name), SAMPLES)
                       for folder, _, names in os.walk(SAMPLES)
                       for name in names if name.lower().endswith(".dbf"))
        self.assertEqual(found, sorted(expected))
        for name, (code, lines) in expected.items():
            with self.subTest(table=name):
                result = run("check", os.path.join(SAMPLES, name), check=False)
                output = result.stdout + result.stderr
                self.assertEqual(result.returncode, code, output)
                if code == 0:
                    self.assertEqual(result.stdout, "ok\n")
                if code == 1:
                    self.assertEqual(result.stdout.splitlines(), lines)
                for line in lines:
                    self.assertIn(line, output)

    def make_small(self, tags):
        table = os.path.join(self.dir, "people.dbf")
        schema = {"fields": [{"name": "NAME", "type": "C", "length": 8},
                             {"name": "AMT", "type": "N", "length": 8, "decimals": 2}],
                  "tags": tags}
        run("create", table, "--schema", "-", stdin=json.dumps(schema))
        run("append", table, stdin="".join(json.dumps({"NAME": n, "AMT": a}) + "\n" for n, a in
                                           [("Miller", 815), ("Adams", -12.5), ("Baker", 0)]))
        return table, os.path.join(self.dir, "people.mdx")

    def test_delete_and_recall_keep_the_index_current(self):
        table, mdx = self.make_small([{"name": "LIVE", "expression": "NAME", "for": ".NOT. DELETED()"},
                                      {"name": "ALL", "expression": "AMT"}])
        result = run("delete", table, "--recno", "1", "3")
        self.assertEqual(result.stdout, "2 record(s) marked deleted\n")
        self.assertEqual([k["recno"] for k in our_keys(table, "LIVE")], [2])
        self.assertEqual([k["recno"] for k in our_keys(table, "ALL")], [2, 3, 1])
        self.assertSameAsPerl(table, mdx, {"LIVE": "C", "ALL": "N"})
        self.assertEqual(run("check", table, check=False).returncode, 0)
        self.assertEqual(run("recall", table, "--recno", "3").stdout, "1 record(s) recalled\n")
        self.assertEqual([k["recno"] for k in our_keys(table, "LIVE")], [2, 3])
        self.assertSameAsPerl(table, mdx, {"LIVE": "C", "ALL": "N"})
        dumped = [json.loads(line) for line in run("dump", table, "--deleted").stdout.splitlines()]
        self.assertEqual([d["_deleted"] for d in dumped], [True, False, False])
        # A record number the table lacks changes nothing.
        result = run("delete", table, "--recno", "2", "9", check=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("no record 9", result.stderr)
        self.assertEqual([k["recno"] for k in our_keys(table, "LIVE")], [2, 3])

    def test_info_lists_tags_and_create_takes_inline_schema(self):
        table = os.path.join(self.dir, "inline.dbf")
        run("create", table, "--schema",
            '{"fields": [{"name": "NAME", "type": "C", "length": 8}, {"name": "D", "type": "D"}],'
            ' "tags": [{"name": "NAME", "expression": "UPPER(NAME)", "unique": true},'
            ' {"name": "DD", "expression": "D", "descending": true, "for": ".NOT. DELETED()"}]}')
        info = json.loads(run("info", table).stdout)
        self.assertEqual(info["tags"], [
            {"name": "NAME", "expression": "UPPER(NAME)", "for": "", "unique": True,
             "descending": False, "key_type": "C", "key_length": 8},
            {"name": "DD", "expression": "D", "for": ".NOT. DELETED()", "unique": False,
             "descending": True, "key_type": "D", "key_length": 8}])

    def test_a_tag_the_engine_cannot_evaluate_is_named_and_the_rest_serve(self):
        table, mdx = self.make_small([{"name": "NAME", "expression": "NAME"},
                                      {"name": "BAD", "expression": "UPPER(NAME)"},
                                      {"name": "NONE", "expression": "AMT", "for": ".FALSE."}])
        with open(mdx, "rb") as f:
            data = f.read()
        data = data.replace(b"UPPER(NAME)", b"SOUNDEX(NA)", 1)  # a function this engine lacks
        self.assertIn(b"SOUNDEX(NA)", data)
        with open(mdx, "wb") as f:
            f.write(data)
        with open(table, "rb") as f:
            before = f.read()
        info = json.loads(run("info", table).stdout)
        self.assertIn("SOUNDEX", info["tags"][1]["unusable"])
        self.assertNotIn("unusable", info["tags"][0])
        self.assertEqual([k["recno"] for k in our_keys(table, "NAME")], [2, 3, 1])
        self.assertEqual(our_keys(table, "NONE"), [])
        result = run("check", table, check=False)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stdout.splitlines()[0][:9], "tag BAD: ")
        self.assertIn("1 problem(s) found", result.stdout)
        for args in (("reindex", table), ("delete", table, "--recno", "1"),
                     ("append", table)):
            result = run(*args, stdin='{"NAME": "Zed"}\n', check=False)
            self.assertEqual(result.returncode, 2, args)
            self.assertIn("BAD", result.stderr)
        self.assertIn("cannot build tag BAD", run("reindex", table, check=False).stderr)
        with open(table, "rb") as f:
            self.assertEqual(f.read(), before)
        with open(mdx, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_help_examples_and_exit_codes(self):
        commands = ["create", "append", "info", "dump", "keys", "check", "reindex", "pack",
                    "delete", "recall"]
        for command in commands:
            with self.subTest(command=command):
                result = run(command, "--help")
                self.assertIn("Example: dbftool " if command != "append" else "Example: printf",
                              result.stdout)
        self.assertIn("Exit status: 0", run("--help").stdout)
        self.assertEqual(run("check", check=False).returncode, 2)  # no table given
        self.assertEqual(run("frobnicate", check=False).returncode, 2)
        missing = run("check", os.path.join(self.dir, "nothere.dbf"), check=False)
        self.assertEqual((missing.returncode, missing.stdout), (2, ""))
        self.assertIn("cannot check", missing.stderr)
        self.assertEqual(run("info", os.path.join(self.dir, "nothere.dbf"), check=False).returncode, 2)


if __name__ == "__main__":
    program = unittest.main(exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        sys.exit(77)
    sys.exit(0)
