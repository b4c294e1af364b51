;;; eglot_client.el --- korva-lsp through Emacs's eglot, headless  -*- lexical-binding: t -*-

;; Drives korva-lsp through eglot as a user of Emacs would, and writes what the editor saw
;; as JSON. The plan (the file named by $KORVA_EGLOT_PLAN) names eglot's directory, the
;; server's command line, the output file and the sources, each with its steps:
;;   {"kind": "diagnostics"}                   wait for the run of the text
;;   {"kind": "code_action", "line": N, "pick": TITLE}
;;                                             eglot-code-actions on the line, as the command
;;                                             does when called by a key; the action whose
;;                                             title starts with TITLE is chosen and eglot
;;                                             applies it (without TITLE: the offer alone)
;;   {"kind": "command", "command": NAME}      eglot-execute-command with the document's uri;
;;                                             the message the server shows is recorded
;; Each step's record holds the titles offered, the buffer's text and the diagnostics the
;; server published last.

(require 'cl-lib)
(require 'json)

(defvar korva-plan
  (with-temp-buffer
    (insert-file-contents (getenv "KORVA_EGLOT_PLAN"))
    (json-parse-buffer :object-type 'alist :array-type 'list)))

(defun korva-plan (key &optional from)
  (alist-get key (or from korva-plan)))

(add-to-list 'load-path (korva-plan 'eglot))
(require 'eglot)

(define-derived-mode korva-mode asm-mode "korva"
  "Major mode for korva sources.")
(add-to-list 'auto-mode-alist '("\\.asm\\'" . korva-mode))
(add-to-list 'eglot-server-programs `(korva-mode . ,(korva-plan 'server)))
(setq eglot-sync-connect t
      eglot-autoshutdown t
      eglot-send-changes-idle-time 0)

(defconst korva-timeout 30)
(defvar korva-published 0)
(defvar korva-last-diagnostics nil)
(defvar korva-messages nil)

;; What the server publishes and shows, as eglot receives it.
(advice-add 'eglot-handle-notification :after
            (lambda (_server method &rest args)
              (pcase method
                ('textDocument/publishDiagnostics
                 (cl-incf korva-published)
                 (setq korva-last-diagnostics (plist-get args :diagnostics)))
                ('window/showMessage
                 (push (plist-get args :message) korva-messages)))))

(defun korva-wait (pred)
  (let ((until (+ (float-time) korva-timeout)))
    (while (and (not (funcall pred)) (< (float-time) until))
      (accept-process-output nil 0.01))
    (funcall pred)))

(defun korva-wait-run (before)
  "Waits for diagnostics published after BEFORE of them."
  (unless (korva-wait (lambda () (> korva-published before)))
    (error "No diagnostics after %s s" korva-timeout)))

(defun korva-diagnostics ()
  (vconcat
   (mapcar (lambda (d)
             (let ((range (plist-get d :range)))
               `((line . ,(plist-get (plist-get range :start) :line))
                 (code . ,(or (plist-get d :code) ""))
                 (severity . ,(plist-get d :severity))
                 (message . ,(plist-get d :message)))))
           korva-last-diagnostics)))

(defun korva-line-bounds (line)
  (save-excursion
    (goto-char (point-min))
    (forward-line line)
    (cons (line-beginning-position) (line-end-position))))

(defun korva-code-action (step record)
  (let* ((bounds (korva-line-bounds (korva-plan 'line step)))
         (pick (korva-plan 'pick step))
         (before korva-published)
         (tick (buffer-chars-modified-tick))
         (offered nil))
    (if (not pick)
        (setq offered (mapcar (lambda (a) (plist-get a :title))
                              (eglot-code-actions (car bounds) (cdr bounds))))
      ;; As the command runs from a key: eglot reads the choice with completing-read.
      (cl-letf (((symbol-function 'completing-read)
                 (lambda (_prompt items &rest _)
                   (setq offered (mapcar #'car items))
                   (or (cl-find-if (lambda (title) (string-prefix-p pick title)) offered)
                       (error "No action %s among %S" pick offered)))))
        (let ((last-nonmenu-event ?\r))
          (eglot-code-actions (car bounds) (cdr bounds) nil t))))
    (push `(offered . ,(vconcat offered)) record)
    (unless (= tick (buffer-chars-modified-tick))
      (eglot--signal-textDocument/didChange)
      (korva-wait-run before))
    record))

(defun korva-command (step record)
  (let ((shown (length korva-messages)))
    (eglot-execute-command (eglot-current-server) (intern (korva-plan 'command step))
                           (vector (eglot--path-to-uri buffer-file-name)))
    (korva-wait (lambda () (> (length korva-messages) shown)))
    (push `(message . ,(if (> (length korva-messages) shown) (car korva-messages) :null))
          record)))

(defun korva-run ()
  (let ((docs nil))
    (dolist (doc (korva-plan 'docs))
      (find-file (korva-plan 'file doc))
      (let ((before korva-published))
        (apply #'eglot--connect (eglot--guess-contact))
        (korva-wait-run before))
      (let ((steps nil))
        (dolist (step (korva-plan 'steps doc))
          (let ((record `((name . ,(korva-plan 'name step)))))
            (pcase (korva-plan 'kind step)
              ("diagnostics" nil)
              ("code_action" (setq record (korva-code-action step record)))
              ("command" (setq record (korva-command step record))))
            (push `(text . ,(buffer-substring-no-properties (point-min) (point-max))) record)
            (push `(diagnostics . ,(korva-diagnostics)) record)
            (push record steps)))
        (push `((file . ,(korva-plan 'file doc)) (steps . ,(vconcat (nreverse steps)))) docs))
      (set-buffer-modified-p nil)
      (kill-buffer))
    (vconcat (nreverse docs))))

(let ((out nil))
  (condition-case err
      (setq out `((docs . ,(korva-run))))
    (error (setq out `((error . ,(error-message-string err))))))
  (with-temp-file (korva-plan 'out)
    (insert (json-serialize out)))
  (kill-emacs (if (alist-get 'error out) 1 0)))
