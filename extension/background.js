// The demo's background, a service worker in the Chromium family and a background script in
// Firefox: the toolbar button opens the demo page. The page itself talks to the host; a service
// worker could do the same with the same client module.
chrome.action.onClicked.addListener(() => {
  chrome.tabs.create({ url: chrome.runtime.getURL('demo.html') });
});
