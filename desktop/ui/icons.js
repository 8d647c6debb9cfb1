// The page's icon set: line drawings in a 24x24 box, stroked in the current text colour.
// Kept in a script file of its own because the page's security policy admits no inline script.
(function () {
  'use strict';
  var LINE = {
    book: '<path d="M3 5.5C5.5 4 8.5 4 12 6v13c-3.5-2-6.5-2-9-.5z"/><path d="M21 5.5C18.5 4 15.5 4 12 6v13c3.5-2 6.5-2 9-.5z"/>',
    clock: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>',
    box: '<path d="M3.5 8 12 4l8.5 4v8.5L12 20.5l-8.5-4z"/><path d="M3.5 8 12 12l8.5-4"/><path d="M12 12v8.5"/>',
    plus: '<path d="M12 5v14M5 12h14"/>',
    menu: '<path d="M4 7h16M4 12h16M4 17h10"/>',
    link: '<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/>',
    sliders: '<path d="M4 8h9M17 8h3M4 16h3M11 16h9"/><circle cx="15" cy="8" r="2"/><circle cx="9" cy="16" r="2"/>',
    ext: '<path d="M14 4h6v6"/><path d="M20 4l-8.5 8.5"/><path d="M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>',
    close: '<path d="M6 6l12 12M18 6 6 18"/>',
    folder: '<path d="M3.5 7a1.5 1.5 0 0 1 1.5-1.5h4l2 2.5h8a1.5 1.5 0 0 1 1.5 1.5v8a1.5 1.5 0 0 1-1.5 1.5H5A1.5 1.5 0 0 1 3.5 17.5z"/>',
    refresh: '<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3"/><path d="M19.5 4.5v4h-4"/>',
    rebuild: '<path d="M4.5 11a7.5 7.5 0 0 1 13-4.5"/><path d="M17.5 3v3.5H14"/><path d="M19.5 13a7.5 7.5 0 0 1-13 4.5"/><path d="M6.5 21v-3.5H10"/>',
    check: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
    shield: '<path d="M12 3.5 5 6v5.5c0 4.2 3 7.6 7 9 4-1.4 7-4.8 7-9V6z"/>',
    warn: '<path d="M12 4 2.8 19.5h18.4z"/><path d="M12 10v4.5M12 17.2v.1"/>'
  };
  var SVG = '<svg class="ic" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" ';
  var STROKE = 'fill="none" stroke="currentColor" stroke-linecap="round" stroke-linejoin="round"';

  function mark() {
    var s = '';
    [3, 9, 15].forEach(function (y, i) {
      s += '<rect x="2" y="' + y + '" width="20" height="6" rx="0.6" fill="#1E6B4A"/>' +
        '<rect x="3.2" y="' + (y + 1.2) + '" width="17.6" height="3.6" rx="0.4" fill="' +
        (i === 0 ? '#DDF06A' : '#FBFCF7') + '"/>';
    });
    return SVG + 'stroke="none">' + s + '</svg>';
  }

  function icon(name) {
    if (name === 'brain') return mark();
    if (name === 'send') {
      return SVG + STROKE + ' stroke-width="2.6"><path d="M4 12h15M13 6l6 6-6 6"/></svg>';
    }
    var body = Object.prototype.hasOwnProperty.call(LINE, name) ? LINE[name] : '';
    return SVG + STROKE + ' stroke-width="1.8">' + body + '</svg>';
  }

  function injectIcons(root) {
    (root || document).querySelectorAll('[data-i]').forEach(function (el) {
      var name = el.getAttribute('data-i');
      if (name === 'brain' || name === 'send' || Object.prototype.hasOwnProperty.call(LINE, name)) {
        el.innerHTML = icon(name);
      }
    });
  }

  window.icon = icon;
  window.injectIcons = injectIcons;
})();
