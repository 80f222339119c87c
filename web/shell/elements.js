// Finding the page's elements: the views, the widget's mode and the shell look them up by selector.

// The page's first element that matches selector, or null.
function $(selector) {
  return document.querySelector(selector);
}
