/* qv_admin light: upload progress for the file manager.
   The upload form works without this script. With it, the same multipart
   POST is sent from here, so that a bar with bytes sent, speed and time left
   can be shown and the upload cancelled; the page that answers then replaces
   this one, as a plain submit would. The file sits beside the style sheet
   because that is the directory of plain files the pages load. */
(function () {
  'use strict';

  var form = document.getElementById('upload_form');
  if (!form || !window.XMLHttpRequest || !window.FormData || !window.TextDecoder) return;

  function byId(id) { return document.getElementById(id); }
  var input = byId('upload_input');
  var box = byId('upload_progress');
  var bar = byId('upload_bar');
  var sentText = byId('upload_sent');
  var totalText = byId('upload_total');
  var speedText = byId('upload_speed');
  var leftText = byId('upload_left');
  var cancel = byId('upload_cancel');
  var status = byId('upload_status');
  var submit = form.querySelector('button[name="upload"]');
  if (!input || !box || !bar || !cancel || !status || !submit) return;

  var request = null;

  function size(bytes) {
    var units = ['B', 'kB', 'MB', 'GB', 'TB'];
    var i = 0;
    while (bytes >= 1000 && i < units.length - 1) { bytes /= 1000; i += 1; }
    return (i === 0 ? String(bytes) : bytes.toFixed(1)) + ' ' + units[i];
  }

  function duration(seconds) {
    if (seconds < 60) return Math.max(1, Math.round(seconds)) + ' s';
    if (seconds < 3600) return Math.round(seconds / 60) + ' min';
    return (seconds / 3600).toFixed(1) + ' h';
  }

  function busy(on) {
    input.disabled = on;
    submit.disabled = on;
    box.hidden = !on;
  }

  function show(loaded, total, started) {
    bar.max = total > 0 ? total : 1;
    bar.value = Math.min(loaded, bar.max);
    sentText.textContent = size(loaded);
    totalText.textContent = size(total);
    var seconds = (Date.now() - started) / 1000;
    // The first moments say nothing about the speed of the line.
    if (seconds < 0.5 || loaded <= 0) return;
    var speed = loaded / seconds;
    speedText.textContent = size(speed) + '/s';
    leftText.textContent = loaded >= total ? 'all sent' : 'about ' + duration((total - loaded) / speed) + ' left';
  }

  function finish(message) {
    request = null;
    busy(false);
    status.textContent = message;
    input.focus();
  }

  // The answer is written as the new page, decoded as the server declares it
  // (the pages are Latin-1 when it says nothing).
  function replacePage(xhr) {
    var type = xhr.getResponseHeader('Content-Type') || '';
    var charset = /charset=([^;\s]+)/i.exec(type);
    var decoder;
    try {
      decoder = new TextDecoder(charset ? charset[1] : 'windows-1252');
    } catch (e) {
      decoder = new TextDecoder('windows-1252');
    }
    var page = decoder.decode(xhr.response);
    document.open();
    document.write(page);
    document.close();
  }

  form.addEventListener('submit', function (event) {
    if (request) { event.preventDefault(); return; }
    if (!input.files || input.files.length !== 1) return;
    event.preventDefault();

    // The same fields a plain submit sends, the pressed button last.
    var data = new FormData(form);
    var button = event.submitter || submit;
    if (button.name) data.append(button.name, button.value);

    var xhr = new XMLHttpRequest();
    var started = Date.now();
    var total = input.files[0].size;
    request = xhr;
    xhr.open('POST', form.action);
    xhr.responseType = 'arraybuffer';
    xhr.upload.addEventListener('progress', function (e) {
      if (request === xhr) show(e.loaded, e.lengthComputable ? e.total : total, started);
    });
    xhr.upload.addEventListener('load', function () {
      if (request === xhr) status.textContent = 'All sent; the server is storing the file.';
    });
    xhr.addEventListener('load', function () {
      if (request === xhr) replacePage(xhr);
    });
    xhr.addEventListener('error', function () {
      if (request === xhr) finish('The upload failed: the connection to the server was lost.');
    });
    xhr.addEventListener('abort', function () {
      if (request === xhr) finish('Upload cancelled.');
    });

    show(0, total, started);
    speedText.textContent = '';
    leftText.textContent = '';
    status.textContent = 'Uploading ' + input.files[0].name + '.';
    busy(true);
    cancel.focus();
    xhr.send(data);
  });

  cancel.addEventListener('click', function () {
    if (request) request.abort();
  });
}());
