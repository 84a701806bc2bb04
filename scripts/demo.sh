#!/usr/bin/env bash
# Builds dbup and runs its main job on a generated sample installation: a host
# at the oldest version, 1.65.0.100, whose tables, in the data folder and in
# six claim archives, are at structure level 91, brought up to date by all 88
# steps of `dbup update`, the translations included; then a run that fails at
# its last step and is rolled back in every folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
bin=build/default/tools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dbftool="$bin/dbftool/dbftool"
dbup="$bin/dbup/dbup"
fields() { "$dbftool" info "$1" | /usr/bin/python3 -c \
  'import json,sys; print(" ".join(f["name"] for f in json.load(sys.stdin)["fields"]))'; }

echo "== a host installation at version 1.65.0.100, 1000 claims per claim family,"
echo "== three claim archives per family, archub92/ARC2020 converted already"
"$bin/dbup-fixture/dbup-fixture" install "$work/host" --version 1.65.0.100 --claims 1000 \
  --archives 3 --converted-archive archub92/ARC2020
export DBUP_REGISTRY="$work/host/registry.reg"
data="$work/host/data"
show() {
  for table in bcrspns:archub92/ARC2019 bcrspns:archub92/ARC2020 bsattach:arch1500/ARC2021; do
    echo "${table%%:*} in ${table#*:}: $(fields "$data/${table#*:}/${table%%:*}.dbf")"
  done
}

# A claim's physicians: fields of the claim before the update, rows of the
# record identifier table after it.
physicians() {
  "$dbftool" dump "$data/bcclaim.dbf" | /usr/bin/python3 -c '
import json, sys
slots = (("attending", "C_ATTENDID", "C_ATTENDTP", "C_ATTEND", "C_ATTENDQ", "C_ATTENDLN"),
         ("operating", "C_OPERPID", "C_OPERPTP", "C_OPERPHYS", "C_OPERQ", "C_OPERPLN"),
         ("other 1", "C_OTHER1ID", "C_OTHER1TP", "C_OTHER1", "C_OTHER1Q", "C_OTHER1LN"),
         ("other 2", "C_OTHER2ID", "C_OTHER2TP", "C_OTHER2", "C_OTHER2Q", "C_OTHER2LN"))
shown = False
for line in sys.stdin:  # read to the end: dbftool must not meet a closed pipe
    r = json.loads(line)
    if not shown and not r.get("_deleted") and r.get("C_ATTEND", "").strip() and r.get("C_OTHER1", "").strip():
        print(r["CLAIM"])
        for slot in slots:
            print("  %-10s" % slot[0], " ".join("%s=%s" % (k, str(r[k]).strip())
                                               for k in slot[1:] if k in r))
        shown = True'; }
identifiers() {
  "$dbftool" dump "$data/bcrecid.dbf" | /usr/bin/python3 -c '
import json, sys
for line in sys.stdin:
    r = json.loads(line)
    if not r.get("_deleted") and r["ID_CLAIM"] == int(sys.argv[1]):
        print(" ", " ".join("%s=%s" % (k, str(r[k]).strip()) for k in
              ("ID_TYPE", "ID_SEQA", "ID_SEQB", "ID_SEQC", "ID_ID", "ID_IDTP")))' "$1"; }

echo
echo "== what an update would do (nothing is changed)"
"$dbup" update --dry-run | sed -n '1,12p;/Translate/p' | awk '!seen[$0]++'
echo "..."

echo
echo "== before: a claim's physicians are fields of the claim record"
claim_lines=$(physicians)
claim=$(head -n 1 <<<"$claim_lines")
echo "claim $claim_lines"

echo
echo "== before: the fields of two archived tables"
show
"$dbftool" dump "$data/archub92/ARC2019/bcrspns.dbf" | sed -n 1,2p
converted=$(cd "$data/archub92/ARC2020" && md5sum bcrspns.*)

echo
echo "== dbup update (one line per step; archive-aware steps name their folders)"
"$dbup" update --progress
echo "(exit status $?)"

echo
echo "== after: the claim's physicians are rows of the record identifier table bcrecid"
identifiers "$claim"

echo
echo "== after: the new fields in every archive, the same records, sound indexes"
show
"$dbftool" dump "$data/archub92/ARC2019/bcrspns.dbf" | sed -n 1,2p
[ "$converted" = "$(cd "$data/archub92/ARC2020" && md5sum bcrspns.*)" ] &&
  echo "archub92/ARC2020 was converted already: its bcrspns is byte for byte as before"
checked=0
while IFS= read -r dbf; do
  "$dbftool" check "$dbf" >/dev/null || { echo "check failed: $dbf"; exit 1; }
  checked=$((checked + 1))
done < <(find "$data" -name '*.dbf' | sort)
echo "dbftool check: all $checked tables of the data folder and its archives are sound"
echo "backups kept in install/update/backup: $(ls "$work/host/install/update/backup" | tr '\n' ' ')"

echo
echo "== the same update again finds nothing to do"
"$dbup" update --dry-run | tail -3

echo
echo "== a second installation whose clone folder for Update0203 lacks bcpoc.dbt:"
echo "== every step from 91 replaces its tables in the data folder and the archives,"
echo "== Update0203 fails, and the rollback puts every folder back"
"$bin/dbup-fixture/dbup-fixture" install "$work/broken" --version 1.65.0.100 --claims 100 >/dev/null
rm "$work/broken/server/update/clone/updt0073/bcpoc.dbt"
export DBUP_REGISTRY="$work/broken/registry.reg"
data="$work/broken/data"
files=$(cd "$data" && find . -type f | sort)
before=$(cd "$data" && echo "$files" | xargs md5sum | md5sum)
"$dbup" update --progress || echo "(exit status $?)"
after=$(cd "$data" && echo "$files" | xargs md5sum | md5sum)
if [ "$before" = "$after" ]; then
  echo "every table file is byte for byte as before the run"
  echo "(the empty record identifier tables that the add-if-missing steps created stay)"
else
  echo "tables differ after the rollback"
  exit 1
fi
