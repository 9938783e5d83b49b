// Turns the reason a host call failed into text for the user. Host calls
// reject with a bridge error (a text), an `AppError` ({ message }), an HTTP
// client error (a text) or an Error of the page's own.
export function describeFailure(reason: unknown): string {
  if (typeof reason === 'string') return reason.trim() || 'no reason given';
  if (typeof reason === 'object' && reason !== null && 'message' in reason) {
    const message = (reason as { message: unknown }).message;
    if (typeof message === 'string' && message.trim()) return message.trim();
  }
  if (reason === undefined || reason === null) return 'no reason given';
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

// One sentence: what failed, then the reason it carried.
export function failureSentence(what: string, reason: unknown): string {
  const message = describeFailure(reason);
  return /[.!?]$/.test(message) ? `${what}: ${message}` : `${what}: ${message}.`;
}
