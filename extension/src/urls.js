// Which addresses the extension opens and reports. The application sends what the user typed, which
// may lack a scheme; anything but a web address (javascript:, data:, file:, the browser's own pages)
// is never opened, whoever sent it: the local port is open to every program on this machine.

function parsed(text) {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

function isWeb(url) {
  return url !== null && (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
}

// The address to open for what the application sent, or null when it is not a web address.
export function openableUrl(text) {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const direct = parsed(text.trim());
  if (isWeb(direct)) return direct.href;
  // "example.com/page" or "localhost:8080": a web address without its scheme.
  if (text.includes('://')) return null;
  const withScheme = parsed(`https://${text.trim()}`);
  return isWeb(withScheme) ? withScheme.href : null;
}

export function isWebUrl(text) {
  return typeof text === 'string' && isWeb(parsed(text));
}
