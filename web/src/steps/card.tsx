import type { ComponentChildren } from 'preact';
import type { StepStatus } from '../wizard/state';

export interface CardProps {
  status: StepStatus;
  icon: string;
  title: string;
  // A greyed title shown while the card is hidden.
  placeholder?: boolean;
  // The failure of the card's last action; nothing is shown when empty.
  error?: string;
  children: ComponentChildren;
}

// The frame every step card is drawn in; the stylesheet turns the status
// class into what is seen.
export function Card({ status, icon, title, placeholder = false, error = '', children }: CardProps) {
  return (
    <section class={`card card--${status}`}>
      {placeholder && (
        <div class="card__placeholder">
          <h3 class="card__title card__title--disabled">
            <span class="card__icon">{icon}</span>
            {title}
          </h3>
        </div>
      )}
      <div class="card__header">
        <h3 class="card__title">
          <span class="card__icon">{icon}</span>
          {title}
        </h3>
        <div class="loader" />
      </div>
      <div class="card__content">
        {children}
        {error !== '' && (
          <p class="card__error" role="alert">
            {error}
          </p>
        )}
      </div>
    </section>
  );
}

export type ButtonType = 'primary' | 'secondary';

export function buttonClass(type: ButtonType, disabled: boolean): string {
  return `button button--${type} button--standard${disabled ? ' button--disabled' : ''}`;
}

interface ActionButtonProps {
  type?: ButtonType;
  disabled?: boolean;
  onClick: (event: MouseEvent) => void;
  children: ComponentChildren;
}

export function ActionButton({ type = 'primary', disabled = false, onClick, children }: ActionButtonProps) {
  return (
    <button type="button" class={buttonClass(type, disabled)} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

interface LinkButtonProps {
  type?: ButtonType;
  // Drawn disabled only: the link still works.
  disabled?: boolean;
  href?: string;
  target?: string;
  onClick?: () => void;
  children: ComponentChildren;
}

export function LinkButton({ type = 'primary', disabled = false, href = '#', target, onClick, children }: LinkButtonProps) {
  return (
    <a class={buttonClass(type, disabled)} href={href} target={target} rel="noopener" onClick={onClick}>
      {children}
    </a>
  );
}

interface LabelButtonProps {
  type?: ButtonType;
  disabled?: boolean;
  // The id of the checkbox the label flips.
  htmlFor: string;
  children: ComponentChildren;
}

export function LabelButton({ type = 'primary', disabled = false, htmlFor, children }: LabelButtonProps) {
  const ignore = (event: Event) => event.preventDefault();
  return (
    <label class={buttonClass(type, disabled)} for={htmlFor} onClick={disabled ? ignore : undefined}>
      {children}
    </label>
  );
}
