#!/usr/bin/env bash
# Captures the multipart body that Chromium sends for a form with two text
# fields of the same name, a file whose name holds ";", "=" and quotes, and a
# file input left empty. The result is checked in as chromium.body; run this
# again to refresh it from the installed browser.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=${PORT:-18085}
cat > "$work/form.html" <<HTML
<!doctype html><html><body>
<form id="f" method="post" enctype="multipart/form-data" action="http://127.0.0.1:$port/qv_admin_light.qvc">
<input type="hidden" name="type" value="file">
<input type="text" name="tag" value="one"><input type="text" name="tag" value="two">
<input type="file" name="upload_input" id="up">
<input type="file" name="empty_input">
</form>
<script>
const dt = new DataTransfer();
dt.items.add(new File(["hello\r\nworld\n\u00e9"], "a;b=c \"q\".txt", {type: "text/plain"}));
document.getElementById("up").files = dt.files;
document.getElementById("f").submit();
</script></body></html>
HTML
timeout 40 python3 "$here/capture_listener.py" "$work/chromium.body" "$port" &
listener=$!
sleep 1
timeout 30 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" \
  "file://$work/form.html" >/dev/null 2>&1 || true
wait "$listener"
cp "$work/chromium.body" "$here/chromium.body"
echo "captured $(wc -c < "$here/chromium.body") bytes"
