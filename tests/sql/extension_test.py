#!/usr/bin/env python3
"""The loadable SQLite extension (paradox.so) used as people use it.

  extension_test.py shell  TABLEWRIGHT EXTENSION   the stock sqlite3 shell, run as a program
  extension_test.py python TABLEWRIGHT EXTENSION   Python's standard sqlite3 module

Each mode builds a small directory with `tablewright exec` (a team table and a player
table with a validity check, a unique index and a link to the team), then reads, joins
with a native SQLite table, has writes refused by each rule, rolls back and commits, and
lets `tablewright sql` (another process) look at the files. Exit 77: skipped.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
SCHEMA = """CREATE TABLE Team (
  TeamNo INTEGER,
  Name CHARACTER(20) NOT NULL,
  PRIMARY KEY (TeamNo)
);
CREATE TABLE Player (
  PlayerNo INTEGER,
  Name CHARACTER(20) NOT NULL,
  TeamNo INTEGER,
  Goals INTEGER CHECK (Goals < 100),
  Code CHARACTER(6),
  PRIMARY KEY (PlayerNo),
  FOREIGN KEY PlayerTeam (TeamNo) REFERENCES Team (TeamNo),
  UNIQUE (Code)
);
"""

# Writes each rule refuses, with the lines of the engine's message.
REFUSED = [
    ("check", "INSERT INTO Player VALUES (3, 'Cy', 1, 101, 'C1')",
     ["Maximum validity check failed.", "Field: Goals", "Value: 101, maximum: 100"]),
    ("unique", "INSERT INTO Player VALUES (3, 'Cy', 1, 1, 'A1')", ["Key violation.", "Index: IDXUNIQUE_0"]),
    ("link", "INSERT INTO Player VALUES (3, 'Cy', 9, 1, 'C1')", ["Master record missing.", "Field: TeamNo"]),
    ("key", "INSERT INTO Player VALUES (1, 'Cy', 1, 1, 'C1')", ["Key violation."]),
    ("check on update", "UPDATE Player SET Goals = Goals + 200", ["Maximum validity check failed."]),
    ("a row refused after one written", "INSERT INTO Player VALUES (3, 'Cy', 1, 1, 'C1'), (4, 'Di', 1, 500, 'D1')",
     ["Maximum validity check failed.", "Value: 500, maximum: 100"]),
    ("link on delete of a master", "DELETE FROM Team WHERE TeamNo = 2",
     ["Master has detail records. Cannot delete or modify.", "Table: Team.DB"]),
]

ROWS = [(1, "Ann", 1, 3, "A1"), (2, "Bob", 2, 0, "B1")]


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


def check(cond, text):
    if not cond:
        fail(text)


class Directory:
    def __init__(self, tool, path):
        self.tool, self.path = tool, path
        with open(os.path.join(path, "schema.sql"), "w") as f:
            f.write(SCHEMA)
        self.tw("exec", "--script", "--dir", path, os.path.join(path, "schema.sql"))
        os.remove(os.path.join(path, "schema.sql"))
        self.tw("sql", "--dir", path, "INSERT INTO Team VALUES (1, 'Reds'), (2, 'Blues')")
        self.tw("sql", "--dir", path, "INSERT INTO Player VALUES " + ", ".join(
            "(%d, '%s', %d, %d, '%s')" % r for r in ROWS))

    def tw(self, *args):
        r = subprocess.run([self.tool, *args], capture_output=True, text=True, timeout=300)
        check(r.returncode == 0, "tablewright %s: %s" % (" ".join(args), r.stderr))
        return r.stdout

    # What another process sees: the player numbers, through `tablewright sql`.
    def players(self):
        out = self.tw("sql", "--dir", self.path, "--csv", "--no-header",
                      "SELECT PlayerNo FROM Player ORDER BY PlayerNo")
        return [int(x) for x in out.split()]

    # Every byte of every file of the tables (the journal's idle header may change).
    def files(self):
        out = {}
        for name in sorted(os.listdir(self.path)):
            if name.upper() == "TABLEWRIGHT.JNL":
                continue
            with open(os.path.join(self.path, name), "rb") as f:
                out[name] = hashlib.sha256(f.read()).hexdigest()
        return out


def quote(text):
    return "'" + text.replace("'", "''") + "'"


# --- the sqlite3 shell ---------------------------------------------------------------

def shell_mode(tool, ext, scratch):
    sqlite3 = shutil.which("sqlite3")
    if not sqlite3:
        if os.environ.get("CI") == "true":
            fail("no sqlite3 shell (scripts/deps.sh installs it)")
        print("skipped: no sqlite3 shell on PATH")
        return SKIP
    # The only symbol the extension exports is its entry point.
    nm = shutil.which("nm")
    if nm:
        r = subprocess.run([nm, "-D", "--defined-only", ext], capture_output=True, text=True, timeout=300)
        names = sorted(line.split()[-1] for line in r.stdout.splitlines() if line.strip())
        check(r.returncode == 0 and names == ["sqlite3_paradox_init"], "exported: %r" % names[:20])
    d = Directory(tool, scratch)
    load = ".load %s\nSELECT paradox_attach(%s);\n" % (ext[:-3] if ext.endswith(".so") else ext, quote(scratch))

    def run(statements, ok=True):
        r = subprocess.run([sqlite3, "-batch", "-bail", ":memory:"], input=load + statements + "\n",
                           capture_output=True, text=True, timeout=300)
        if ok:
            check(r.returncode == 0, "sqlite3 failed on %r: %s" % (statements, r.stderr))
        lines = r.stdout.splitlines()
        check(lines[:1] == ["2"], "paradox_attach made %r tables, not 2" % lines[:1])
        return lines[1:], r

    out, _ = run("SELECT * FROM Player ORDER BY PlayerNo;")
    check(out == ["1|Ann|1|3|A1", "2|Bob|2|0|B1"], "read: %r" % out)
    out, _ = run("SELECT Name FROM Player WHERE TeamNo = 2;")
    check(out == ["Bob"], "read through the link's index: %r" % out)
    out, _ = run("CREATE TABLE native(teamno INTEGER, city TEXT);"
                 "INSERT INTO native VALUES (1, 'Leeds'), (2, 'York');"
                 "SELECT p.Name, t.Name, n.city FROM Player p JOIN native n ON n.teamno = p.TeamNo"
                 " JOIN Team t ON t.TeamNo = p.TeamNo ORDER BY 1;")
    check(out == ["Ann|Reds|Leeds", "Bob|Blues|York"], "join: %r" % out)

    before = d.files()
    for name, sql, lines in REFUSED:
        _, r = run(sql + ";", ok=False)
        check(r.returncode != 0, "%s: the write was not refused" % name)
        for line in lines:
            check(line in r.stderr, "%s: %r not in %r" % (name, line, r.stderr))
        check(d.files() == before, "%s: a refused write changed the files" % name)

    out, _ = run("BEGIN; INSERT INTO Player VALUES (4, 'Di', 1, 1, 'D1');"
                 "UPDATE Team SET Name = 'Greens' WHERE TeamNo = 1; DELETE FROM Player WHERE PlayerNo = 2;"
                 "SELECT count(*), (SELECT Name FROM Team WHERE TeamNo = 1) FROM Player; ROLLBACK;"
                 "SELECT count(*) FROM Player;")
    check(out == ["2|Greens", "2"], "rollback: %r" % out)
    check(d.files() == before, "ROLLBACK left the files changed")
    check(d.players() == [1, 2], "after ROLLBACK another process sees %r" % d.players())

    # A statement that fails part-way inside a transaction undoes only itself.
    r = subprocess.run([sqlite3, "-batch", ":memory:"], capture_output=True, text=True, timeout=300,
                       input=load + "BEGIN; INSERT INTO Player VALUES (5, 'Ed', 1, 1, 'E1');\n"
                       "INSERT INTO Player VALUES (6, 'Fa', 1, 1, 'F1'), (7, 'Gu', 1, 500, 'G1');\n"
                       "SELECT count(*) FROM Player; COMMIT;\n")
    check("Maximum validity check failed." in r.stderr, "the second INSERT was not refused: %r" % r.stderr)
    check(r.stdout.splitlines()[1:] == ["3"], "inside the transaction: %r" % r.stdout)
    check(d.players() == [1, 2, 5], "after COMMIT another process sees %r" % d.players())

    # SAVEPOINT and ROLLBACK TO, made before the tables joined the transaction and after.
    out, _ = run("SAVEPOINT a; INSERT INTO Player VALUES (8, 'H', 1, 1, 'H1'); ROLLBACK TO a;"
                 "SELECT group_concat(PlayerNo) FROM Player; RELEASE a;"
                 "BEGIN; INSERT INTO Player VALUES (8, 'H', 1, 1, 'H1'); SAVEPOINT b;"
                 "INSERT INTO Player VALUES (9, 'I', 1, 1, 'I1'); UPDATE Team SET Name = 'X';"
                 "ROLLBACK TO b; SELECT group_concat(PlayerNo), (SELECT group_concat(Name) FROM Team) FROM Player;"
                 "SAVEPOINT c; DELETE FROM Player WHERE PlayerNo = 1; RELEASE c; COMMIT;")
    check(out == ["1,2,5", "1,2,5,8|Reds,Blues"], "savepoints: %r" % out)
    check(d.players() == [2, 5, 8], "after the savepoints another process sees %r" % d.players())

    # The engine cannot add a field through a virtual table: SQLite says so itself.
    _, r = run("ALTER TABLE Player ADD COLUMN x INTEGER;", ok=False)
    check(r.returncode != 0 and "virtual tables may not be altered" in r.stderr, "ALTER: %r" % r.stderr)
    # DROP TABLE drops the virtual table; the files stay.
    files = sorted(os.listdir(scratch))
    out, _ = run("DROP TABLE Player; SELECT count(*) FROM temp.sqlite_schema WHERE name = 'Player';")
    check(out == ["0"] and sorted(os.listdir(scratch)) == files, "DROP TABLE: %r" % out)
    # One table by its own CREATE VIRTUAL TABLE, named as the user likes.
    out, _ = run("CREATE VIRTUAL TABLE temp.p USING paradox(%s, 'player');"
                 "SELECT group_concat(PlayerNo) FROM p;" % quote(scratch))
    check(out == ["2,5,8"], "CREATE VIRTUAL TABLE: %r" % out)
    _, r = run("CREATE VIRTUAL TABLE temp.q USING paradox(%s, 'nothere');" % quote(scratch), ok=False)
    check(r.returncode != 0 and "No such table" in r.stderr, "missing table: %r" % r.stderr)
    _, r = run("CREATE VIRTUAL TABLE temp.q USING paradox(%s);" % quote(scratch), ok=False)
    check(r.returncode != 0 and "takes a directory and a table" in r.stderr, "one argument: %r" % r.stderr)
    _, r = run("CREATE VIRTUAL TABLE temp.q USING paradox(%s, '../x/Player');" % quote(scratch), ok=False)
    check(r.returncode != 0 and "No such table" in r.stderr, "a path for a table: %r" % r.stderr)
    return 0


# --- Python's sqlite3 module ------------------------------------------------------------

def python_mode(tool, ext, scratch):
    import sqlite3
    probe = sqlite3.connect(":memory:")
    if not hasattr(probe, "enable_load_extension"):
        if os.environ.get("CI") == "true":
            fail("%s's sqlite3 module cannot load extensions" % sys.executable)
        print("skipped: %s's sqlite3 module was built without load_extension" % sys.executable)
        return SKIP
    d = Directory(tool, scratch)

    def connect(**kw):
        c = sqlite3.connect(":memory:", **kw)
        c.enable_load_extension(True)
        c.load_extension(ext)
        c.enable_load_extension(False)
        check(c.execute("SELECT paradox_attach(?)", (scratch,)).fetchone() == (2,), "paradox_attach")
        return c

    c = connect(isolation_level=None)
    rows = c.execute("SELECT * FROM Player ORDER BY PlayerNo").fetchall()
    check(rows == ROWS, "read: %r" % rows)
    rows = c.execute("SELECT Name FROM Player WHERE PlayerNo BETWEEN ? AND ?", (2, 9)).fetchall()
    check(rows == [("Bob",)], "key range: %r" % rows)
    c.execute("CREATE TABLE native(teamno INTEGER, city TEXT)")
    c.executemany("INSERT INTO native VALUES (?, ?)", [(1, "Leeds"), (2, "York")])
    rows = c.execute("SELECT p.Name, n.city FROM Player p JOIN native n ON n.teamno = p.TeamNo ORDER BY 1").fetchall()
    check(rows == [("Ann", "Leeds"), ("Bob", "York")], "join: %r" % rows)

    before = d.files()
    for name, sql, lines in REFUSED:
        try:
            c.execute(sql)
            fail("%s: the write was not refused" % name)
        except sqlite3.Error as e:
            for line in lines:
                check(line in str(e), "%s: %r not in %r" % (name, line, str(e)))
        check(d.files() == before, "%s: a refused write changed the files" % name)

    c.execute("BEGIN")
    c.execute("INSERT INTO Player VALUES (?, ?, ?, ?, ?)", (4, "Di", 1, 1, "D1"))
    c.execute("DELETE FROM Player WHERE PlayerNo = 1")
    check(c.execute("SELECT group_concat(PlayerNo) FROM Player").fetchone() == ("2,4",), "inside BEGIN")
    c.execute("ROLLBACK")
    check(d.files() == before, "ROLLBACK left the files changed")
    check(d.players() == [1, 2], "after ROLLBACK another process sees %r" % d.players())

    # The module's own transactions: implicit BEGIN before a write, commit() and rollback().
    c2 = connect()
    c2.execute("INSERT INTO Player VALUES (5, 'Ed', 1, 1, 'E1')")
    try:
        c2.execute("INSERT INTO Player VALUES (6, 'Fa', 1, 1, 'F1'), (7, 'Gu', 1, 500, 'G1')")
        fail("the second INSERT was not refused")
    except sqlite3.Error as e:
        check("Maximum validity check failed." in str(e), str(e))
    c2.execute("UPDATE Player SET Goals = 7 WHERE PlayerNo = 2")
    c2.commit()
    check(d.players() == [1, 2, 5], "after commit() another process sees %r" % d.players())
    out = d.tw("sql", "--dir", scratch, "--csv", "--no-header", "SELECT Goals FROM Player WHERE PlayerNo = 2")
    check(out.split() == ["7"], "the UPDATE: %r" % out)
    c2.execute("DELETE FROM Player WHERE PlayerNo = 5")
    c2.rollback()
    check(d.players() == [1, 2, 5], "after rollback() another process sees %r" % d.players())
    c2.close()
    c.close()
    return 0


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("shell", "python"):
        print(__doc__)
        return 2
    mode, tool, ext = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="tw-extension-") as scratch:
        rc = (shell_mode if mode == "shell" else python_mode)(tool, os.path.abspath(ext), scratch)
    if rc == 0:
        print("1 passed, 0 failed")
    return rc


if __name__ == "__main__":
    sys.exit(main())
