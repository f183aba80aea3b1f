(function () {
  var styleId = '__databind_overlay_style__';
  var boxClass = '__databind_overlay_box__';
  var labelClass = '__databind_overlay_label__';
  var existing = document.getElementById(styleId);
  if (existing) {
    var shown = document.querySelectorAll('.' + boxClass + ', .' + labelClass);
    for (var i = 0; i < shown.length; i++) {
      shown[i].remove();
    }
    existing.remove();
    return 'off';
  }
  var style = document.createElement('style');
  style.id = styleId;
  style.textContent =
    '.' + boxClass + ' { position: absolute; border: 2px solid #ff3d81; pointer-events: none;' +
    ' z-index: 2147483646; box-sizing: border-box; }\n' +
    '.' + labelClass + ' { position: absolute; background: #ff3d81; color: #ffffff;' +
    ' font: 11px monospace; padding: 1px 4px; z-index: 2147483647; pointer-events: none;' +
    ' white-space: nowrap; border-radius: 2px; }';
  document.head.appendChild(style);
  var bound = document.querySelectorAll('[data-bind]');
  for (var j = 0; j < bound.length; j++) {
    var element = bound[j];
    var rect = element.getBoundingClientRect();
    var left = rect.left + window.scrollX;
    var top = rect.top + window.scrollY;
    var box = document.createElement('div');
    box.className = boxClass;
    box.style.left = left + 'px';
    box.style.top = top + 'px';
    box.style.width = rect.width + 'px';
    box.style.height = rect.height + 'px';
    document.body.appendChild(box);
    var label = document.createElement('div');
    label.className = labelClass;
    label.textContent = element.getAttribute('data-bind');
    label.style.left = left + 'px';
    label.style.top = Math.max(0, top - 16) + 'px';
    document.body.appendChild(label);
  }
  return 'on';
})();
